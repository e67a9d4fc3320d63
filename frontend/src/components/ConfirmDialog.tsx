import { useEffect, useId, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from '../i18n';
import { UxButton } from './UxButton';

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  description?: ReactNode;
  confirmLabel: ReactNode;
  onConfirm: () => void;
  onClose: () => void;
  danger?: boolean;
  busy?: boolean;
  cancelLabel?: ReactNode;
  confirmDisabled?: boolean;
  children?: ReactNode;
}

const CYCLED = 'button:not(:disabled), input:not(:disabled), textarea:not(:disabled), select:not(:disabled), [tabindex="0"]';

function first_enabled_button(dialog: HTMLElement): HTMLElement {
  return dialog.querySelector<HTMLButtonElement>('button:not(:disabled)') ?? dialog;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  if (!props.open) return null;
  return <OpenDialog {...props} />;
}

function OpenDialog({
  title,
  description,
  confirmLabel,
  onConfirm,
  onClose,
  danger = false,
  busy = false,
  cancelLabel,
  confirmDisabled = false,
  children,
}: ConfirmDialogProps) {
  const { t } = useTranslation();
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();

  // Opening: remember where focus was, keep the page behind from scrolling and trap focus: it starts on
  // the first enabled button and comes back there whenever it lands outside. Closing puts both back.
  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const onFocusIn = (event: FocusEvent) => {
      const target = event.target as Node | null;
      if (dialog && target && !dialog.contains(target)) first_enabled_button(dialog).focus();
    };
    if (dialog) first_enabled_button(dialog).focus();
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.body.style.overflow = overflow;
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);

  // While busy its buttons are disabled, so the dialog itself holds focus.
  useEffect(() => {
    if (busy) dialogRef.current?.focus();
  }, [busy]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (!busy) onClose();
      return;
    }
    // WebKitGTK reports Shift+Tab with an unidentified key but the Tab key code.
    if (event.key !== 'Tab' && event.code !== 'Tab') return;
    event.preventDefault();
    const cycle = [...dialog.querySelectorAll<HTMLElement>(CYCLED)];
    if (cycle.length === 0) return;
    const index = cycle.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey
      ? index <= 0
        ? cycle.length - 1
        : index - 1
      : index < 0 || index === cycle.length - 1
        ? 0
        : index + 1;
    cycle[next]?.focus();
  };

  return createPortal(
    <div className="ux-dialog-backdrop">
      <div
        ref={dialogRef}
        className="ux-dialog"
        role="dialog"
        tabIndex={-1}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description ? descriptionId : undefined}
        aria-busy={busy ? 'true' : undefined}
        onKeyDown={onKeyDown}
      >
        <h2 id={titleId}>{title}</h2>
        {description ? <p id={descriptionId}>{description}</p> : null}
        {children}
        <div className="ux-dialog-actions">
          <UxButton disabled={busy} onClick={onClose}>
            {cancelLabel ?? t('cancel')}
          </UxButton>
          <UxButton variant={danger ? 'danger' : 'primary'} busy={busy} disabled={confirmDisabled} onClick={onConfirm}>
            {confirmLabel}
          </UxButton>
        </div>
      </div>
    </div>,
    document.body,
  );
}
