import { cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from 'react';

export interface FormFieldProps {
  label: string;
  required?: boolean;
  help?: ReactNode;
  error?: ReactNode;
  children: ReactElement;
  id?: string;
  busy?: boolean;
  className?: string;
}

interface ControlProps {
  id?: string;
  required?: boolean;
  disabled?: boolean;
  'aria-label'?: string;
  'aria-invalid'?: boolean | 'true' | 'false';
  'aria-describedby'?: string;
}

export function FormField({ label, required = false, help, error, children, id, busy = false, className }: FormFieldProps) {
  const generated = useId();
  const control_id = id ?? generated;
  const help_id = `${control_id}-help`;
  const error_id = `${control_id}-error`;
  const has_help = help !== undefined && help !== null && help !== false && help !== '';
  const has_error = error !== undefined && error !== null && error !== false && error !== '';
  const described = [has_help ? help_id : '', has_error ? error_id : ''].filter(Boolean).join(' ');
  const control = isValidElement<ControlProps>(children)
    ? cloneElement(children, {
        id: control_id,
        required,
        'aria-label': children.props['aria-label'] ?? label,
        'aria-invalid': has_error ? true : undefined,
        'aria-describedby': described || undefined,
        disabled: busy || Boolean(children.props.disabled),
      })
    : children;
  return (
    <div className={className ? `ux-field ${className}` : 'ux-field'} aria-busy={busy ? 'true' : undefined}>
      <label htmlFor={control_id}>
        {label}
        {required ? (
          <span className="ux-required" aria-hidden="true">
            {' *'}
          </span>
        ) : null}
      </label>
      {control}
      {has_help ? (
        <small id={help_id} className="ux-helper">
          {help}
        </small>
      ) : null}
      {has_error ? (
        <small id={error_id} className="ux-field-error" role="alert">
          {error}
        </small>
      ) : null}
    </div>
  );
}
