import { CircleCheck, CircleX, Info, TriangleAlert, X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { UxButton } from '../components';
import { useTranslation } from '../i18n';
import { NOTIFICATION_MS, type ToastEntry } from '../lib/notifications';

const ICONS = { success: CircleCheck, info: Info, warning: TriangleAlert, error: CircleX } as const;

export interface ToastProps {
  entry: ToastEntry;
  onClose: (id: number) => void;
  action?: ReactNode;
}

// The display time runs only while neither the pointer nor focus is on the notification; whatever
// was shown before a pause is taken off the rest.
export function Toast({ entry, onClose, action }: ToastProps) {
  const { t } = useTranslation();
  const element = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const clock = useRef({ remaining: NOTIFICATION_MS, started: 0, timer: 0 as ReturnType<typeof setTimeout> | 0, hovered: false, focused: false });

  useEffect(() => {
    const state = clock.current;
    const resume = () => {
      state.started = Date.now();
      state.timer = setTimeout(() => close.current(entry.id), state.remaining);
    };
    const pause = () => {
      if (state.timer === 0) return;
      clearTimeout(state.timer);
      state.timer = 0;
      state.remaining = Math.max(0, state.remaining - (Date.now() - state.started));
    };
    const update = () => {
      if (state.hovered || state.focused) pause();
      else if (state.timer === 0) resume();
    };
    const node = element.current;
    const enter = () => {
      state.hovered = true;
      update();
    };
    const leave = () => {
      state.hovered = false;
      update();
    };
    const focus_in = () => {
      state.focused = true;
      update();
    };
    const focus_out = (event: FocusEvent) => {
      const next = event.relatedTarget as Node | null;
      if (next && node?.contains(next)) return;
      state.focused = false;
      update();
    };
    node?.addEventListener('pointerenter', enter);
    node?.addEventListener('pointerleave', leave);
    node?.addEventListener('focusin', focus_in);
    node?.addEventListener('focusout', focus_out);
    resume();
    return () => {
      if (state.timer !== 0) clearTimeout(state.timer);
      state.timer = 0;
      node?.removeEventListener('pointerenter', enter);
      node?.removeEventListener('pointerleave', leave);
      node?.removeEventListener('focusin', focus_in);
      node?.removeEventListener('focusout', focus_out);
    };
  }, [entry.id]);

  const Icon = ICONS[entry.tone];
  return (
    <div
      ref={element}
      className={`ux-toast ux-toast-${entry.tone}`}
      role={entry.tone === 'error' ? 'alert' : 'status'}
      aria-atomic="true"
      data-toast-id={entry.id}
    >
      <Icon size={20} aria-hidden="true" />
      <div className="ux-toast-body">
        <p className="ux-toast-text" style={{ whiteSpace: 'pre-line' }}>
          {entry.text}
        </p>
        {action}
      </div>
      <UxButton variant="icon" aria-label={t('uxCloseNotification')} onClick={() => onClose(entry.id)}>
        <X size={16} aria-hidden="true" />
      </UxButton>
    </div>
  );
}

export interface ToastViewportProps {
  entries: readonly ToastEntry[];
  onClose: (id: number) => void;
  action?: ReactNode;
  // Shown above the notifications: the line of the action under way.
  working?: ReactNode;
}

export function ToastViewport({ entries, onClose, action, working }: ToastViewportProps) {
  return (
    <div className="ux-toast-viewport">
      {working}
      {entries.map((entry, index) => (
        <Toast key={entry.id} entry={entry} onClose={onClose} action={index === entries.length - 1 ? action : undefined} />
      ))}
      {entries.length === 0 && action ? action : null}
    </div>
  );
}
