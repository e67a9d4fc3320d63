import { LoaderCircle } from 'lucide-react';
import type { ButtonHTMLAttributes, ReactNode, Ref } from 'react';

export type ShellButtonVariant = 'primary' | 'secondary' | 'outline' | 'ghost' | 'danger';

export interface ShellButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'className' | 'children'> {
  variant?: ShellButtonVariant;
  busy?: boolean;
  className?: string;
  children?: ReactNode;
  buttonRef?: Ref<HTMLButtonElement>;
}

export function ShellButton({ variant = 'primary', busy = false, className = '', disabled, children, buttonRef, type = 'button', ...rest }: ShellButtonProps) {
  const classes = [`btn-${variant}`, className].filter(Boolean).join(' ');
  return (
    <button {...rest} ref={buttonRef} type={type} className={classes} disabled={Boolean(disabled) || busy} aria-busy={busy ? 'true' : undefined}>
      {busy ? <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden="true" /> : null}
      {children}
    </button>
  );
}
