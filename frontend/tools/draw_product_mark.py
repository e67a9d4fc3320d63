#!/usr/bin/env python3
"""Draws public/product-mark.png from the shapes of public/product-mark.svg (no SVG renderer needed).

Keep the two in step: the numbers below are the SVG's. 4 x 4 samples a pixel for smooth edges.
Usage: python3 tools/draw_product_mark.py [output.png]
"""
import math, struct, sys, zlib

SIZE, SS = 256, 4
DARK, PALE, WHITE = (0x0B, 0x5D, 0x4B), (0xA7, 0xE8, 0xCF), (0xFF, 0xFF, 0xFF)

def in_rounded_rect(x, y, x0=8.0, y0=8.0, x1=248.0, y1=248.0, r=48.0):
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def in_fold_clip(x, y):  # polygon (0,0) (176,0) (256,80) (256,256) (0,256)
    return x - y <= 176.0

def in_fold(x, y):  # triangle (184,8) (248,72) (184,72)
    return x >= 184.0 and y <= 72.0 and x - y <= 176.0

def in_ring(x, y):
    d = math.hypot(x - 124.0, y - 136.0)
    return 40.0 <= d <= 64.0

def in_tail(x, y, ax=132.0, ay=154.0, bx=186.0, by=194.0, half=12.0):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= half

def colour_at(x, y):
    top = None
    if in_rounded_rect(x, y) and in_fold_clip(x, y):
        top = DARK
    if in_fold(x, y):
        top = PALE
    if in_ring(x, y) or in_tail(x, y):
        top = WHITE
    return top

def draw():
    rows = []
    n = SS * SS
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            r = g = b = a = 0
            for sy in range(SS):
                for sx in range(SS):
                    c = colour_at(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    if c:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)

def png(raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")

if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "public/product-mark.png"
    with open(out, "wb") as f:
        f.write(png(draw()))
