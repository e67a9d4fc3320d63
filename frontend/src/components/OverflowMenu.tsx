import { Ellipsis } from 'lucide-react';
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { place_menu } from './menu_placement';
import { UxButton } from './UxButton';

export interface OverflowMenuItem {
  id: string;
  label: string;
  onSelect: () => void;
  disabled?: boolean;
  danger?: boolean;
}

export interface OverflowMenuProps {
  label: string;
  items: readonly OverflowMenuItem[];
}

type FocusTarget = 'first' | 'last';

function document_is_rtl(): boolean {
  return (document.documentElement.getAttribute('dir') ?? '').toLowerCase() === 'rtl';
}

export function OverflowMenu({ label, items }: OverflowMenuProps) {
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState({ top: 0, left: 0, maxHeight: 300 });
  const [focusTarget, setFocusTarget] = useState<FocusTarget>('first');
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const itemRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const menuId = useId();

  const enabledIndexes = items.flatMap((item, index) => (item.disabled ? [] : [index]));

  const place = useCallback(() => {
    const button = buttonRef.current;
    const menu = menuRef.current;
    if (!button || !menu) return;
    const rect = button.getBoundingClientRect();
    const next = place_menu(
      rect,
      { width: menu.offsetWidth, contentHeight: menu.scrollHeight },
      { width: window.innerWidth, height: window.innerHeight },
      document_is_rtl(),
    );
    setPlacement({ top: next.top, left: next.left, maxHeight: next.maxHeight });
  }, []);

  const close = useCallback((returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) buttonRef.current?.focus();
  }, []);

  const openWith = (target: FocusTarget) => {
    setFocusTarget(target);
    setOpen(true);
  };

  useLayoutEffect(() => {
    if (!open) return;
    place();
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (menuRef.current?.contains(target) || buttonRef.current?.contains(target))) return;
      setOpen(false);
    };
    window.addEventListener('resize', place);
    document.addEventListener('scroll', place, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    return () => {
      window.removeEventListener('resize', place);
      document.removeEventListener('scroll', place, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const index = focusTarget === 'first' ? enabledIndexes[0] : enabledIndexes[enabledIndexes.length - 1];
    if (index !== undefined) itemRefs.current[index]?.focus();
    // Only on opening: later changes of the items do not move focus.
  }, [open]);

  const focusEnabled = (position: number) => {
    const index = enabledIndexes[position];
    if (index !== undefined) itemRefs.current[index]?.focus();
  };

  const onButtonKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      openWith(event.key === 'ArrowDown' ? 'first' : 'last');
    }
  };

  const onMenuKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const count = enabledIndexes.length;
    const current = enabledIndexes.findIndex((index) => itemRefs.current[index] === document.activeElement);
    // WebKitGTK reports Shift+Tab with an unidentified key but the Tab key code.
    const key = event.code === 'Tab' ? 'Tab' : event.key;
    switch (key) {
      case 'Escape':
        event.preventDefault();
        event.stopPropagation();
        close(true);
        return;
      case 'Tab':
        event.preventDefault();
        close(true);
        return;
      case 'ArrowDown':
        event.preventDefault();
        if (count > 0) focusEnabled(current < 0 ? 0 : (current + 1) % count);
        return;
      case 'ArrowUp':
        event.preventDefault();
        if (count > 0) focusEnabled(current < 0 ? count - 1 : (current - 1 + count) % count);
        return;
      case 'Home':
        event.preventDefault();
        focusEnabled(0);
        return;
      case 'End':
        event.preventDefault();
        focusEnabled(count - 1);
        return;
      default:
        return;
    }
  };

  const choose = (item: OverflowMenuItem) => {
    close(true);
    item.onSelect();
  };

  return (
    <>
      <UxButton
        variant="icon"
        buttonRef={buttonRef}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => (open ? close(false) : openWith('first'))}
        onKeyDown={onButtonKeyDown}
      >
        <Ellipsis size={18} aria-hidden="true" />
      </UxButton>
      {open
        ? createPortal(
            <div
              ref={menuRef}
              id={menuId}
              role="menu"
              aria-label={label}
              className="ux-menu"
              style={{ position: 'fixed', top: placement.top, left: placement.left, maxHeight: placement.maxHeight }}
              onKeyDown={onMenuKeyDown}
            >
              {items.map((item, index) => {
                const separated = item.danger && !(items[index - 1]?.danger ?? false) && index > 0;
                return (
                  <button
                    key={item.id}
                    ref={(element) => {
                      itemRefs.current[index] = element;
                    }}
                    type="button"
                    role="menuitem"
                    tabIndex={-1}
                    disabled={item.disabled}
                    className={item.danger ? 'ux-menu-danger' : undefined}
                    data-separated={separated ? '' : undefined}
                    data-item={item.id}
                    onClick={() => choose(item)}
                  >
                    {item.label}
                  </button>
                );
              })}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
