import { describe, expect, it } from 'vitest';
import { place_menu } from './menu_placement';

const viewport = { width: 1000, height: 800 };
const button = (top: number, left: number) => ({ top, bottom: top + 32, left, right: left + 32 });

describe('place_menu', () => {
  it('opens below, lined up with the button inline-end edge', () => {
    const p = place_menu(button(100, 500), { width: 200, contentHeight: 150 }, viewport, false);
    expect(p).toEqual({ below: true, top: 136, left: 332, maxHeight: 800 - 132 - 12 });
  });

  it('in right-to-left lines up with the button left edge', () => {
    const p = place_menu(button(100, 500), { width: 200, contentHeight: 150 }, viewport, true);
    expect(p.left).toBe(500);
  });

  it('opens above near the bottom when there is more room above and too little below', () => {
    // below = 800 - 782 - 12 = 6, above = 750 - 12 = 738
    const p = place_menu(button(750, 500), { width: 200, contentHeight: 300 }, viewport, false);
    expect(p.below).toBe(false);
    expect(p.maxHeight).toBe(738);
    expect(p.top).toBe(750 - 300 - 4);
  });

  it('stays below when the room there holds min(content, 180), even with more room above', () => {
    // below = 800 - 632 - 12 = 156 >= min(150, 180)
    expect(place_menu(button(600, 500), { width: 200, contentHeight: 150 }, viewport, false).below).toBe(true);
    // below = 156 < min(400, 180) = 180 and above = 588: opens above, top limited to 8
    const p = place_menu(button(600, 500), { width: 200, contentHeight: 900 }, viewport, false);
    expect(p.below).toBe(false);
    expect(p.top).toBe(Math.max(8, 600 - Math.min(900, 588) - 4));
  });

  it('keeps 8 pixels from both window edges and a usable height', () => {
    expect(place_menu(button(100, 0), { width: 200, contentHeight: 50 }, viewport, false).left).toBe(8);
    expect(place_menu(button(100, 980), { width: 200, contentHeight: 50 }, viewport, true).left).toBe(1000 - 200 - 8);
    const cramped = place_menu({ top: 10, bottom: 790, left: 10, right: 40 }, { width: 100, contentHeight: 500 }, viewport, false);
    expect(cramped.maxHeight).toBe(40);
    expect(cramped.top).toBeGreaterThanOrEqual(8);
  });
});
