// Where the overflow menu goes, in window pixels. The menu lines up with the button's inline-end edge,
// opens below unless there is clearly more room above, and keeps 8 pixels from the window's sides.
export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface MenuPlacement {
  top: number;
  left: number;
  maxHeight: number;
  below: boolean;
}

export function place_menu(
  button: Rect,
  menu: { width: number; contentHeight: number },
  viewport: { width: number; height: number },
  rtl: boolean,
): MenuPlacement {
  const space_below = viewport.height - button.bottom - 12;
  const space_above = button.top - 12;
  const content = menu.contentHeight;
  const below = space_below >= Math.min(content, 180) || space_below >= space_above;
  const maxHeight = Math.max(40, below ? space_below : space_above);
  const preferred = rtl ? button.left : button.right - menu.width;
  const left = Math.max(8, Math.min(preferred, viewport.width - menu.width - 8));
  const top = below ? button.bottom + 4 : Math.max(8, button.top - Math.min(content, maxHeight) - 4);
  return { top, left, maxHeight, below };
}
