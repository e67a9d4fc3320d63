import { LoaderCircle } from 'lucide-react';
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

export type UxButtonVariant = 'secondary' | 'primary' | 'danger' | 'ghost' | 'icon';

export interface UxButtonProps
  extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'className' | 'disabled' | 'children' | 'dangerouslySetInnerHTML'> {
  variant?: UxButtonVariant;
  busy?: boolean;
  className?: string;
  disabled?: boolean;
  children?: ReactNode;
  buttonRef?: Ref<HTMLButtonElement>;
}

export function UxButton({
  variant = 'secondary',
  busy = false,
  className = '',
  disabled,
  children,
  buttonRef,
  type = 'button',
  ...rest
}: UxButtonProps) {
  // Our own attributes come after the caller's, so class, disabled state and busy mark always hold.
  const { dangerouslySetInnerHTML: _ignored, ...attributes } = rest as typeof rest & { dangerouslySetInnerHTML?: unknown };
  const classes = ['ux-button', `ux-button-${variant}`, className].filter(Boolean).join(' ');
  return (
    <button
      {...attributes}
      ref={buttonRef}
      type={type}
      className={classes}
      disabled={Boolean(disabled) || busy}
      aria-busy={busy ? 'true' : undefined}
    >
      {busy ? <LoaderCircle className="ux-spinner" size={16} aria-hidden="true" /> : null}
      {children}
    </button>
  );
}
