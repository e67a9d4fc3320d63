import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { error_code_of, error_message_of, useTranslation } from '../i18n';

// Which field an error code belongs to, for the forms that hold such a field.
export const FIELD_OF_CODE: Readonly<Record<string, string>> = {
  INVALID_ICE: 'ice',
  INVALID_EMAIL: 'email',
  DUPLICATE_REFERENCE: 'reference',
  INVALID_DATE: 'date',
  INVALID_DUE_DATE: 'due_date',
  OVERPAYMENT: 'amount_cents',
};

type Control = HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

function is_disabled(element: HTMLElement): boolean {
  if ((element as Control).disabled) return true;
  return element.closest('fieldset:disabled') !== null;
}

function find_field(form: HTMLFormElement, field: string): HTMLElement | null {
  for (const element of Array.from(form.querySelectorAll<HTMLElement>('[name], [id]'))) {
    if (element.getAttribute('name') === field || element.id === field) return element;
  }
  return null;
}

export interface FormErrors {
  errors: Record<string, string>;
  message: string;
  invalid: (event: FormEvent<HTMLFormElement>) => void;
  failure: (error: unknown, form: HTMLFormElement | null) => void;
  clear: (id: string) => void;
  alert: ReactNode;
  reset: () => void;
}

export function use_form_errors(): FormErrors {
  const { t } = useTranslation();
  const [errors, set_errors] = useState<Record<string, string>>({});
  const [message, set_message] = useState('');
  const [focus_target, set_focus_target] = useState<HTMLElement | null>(null);
  const pending_invalid = useRef<HTMLFormElement | null>(null);

  // The invalid events of one submission arrive one after the other; the first invalid control
  // is focused once they have all been handled.
  const invalid = useCallback(
    (event: FormEvent<HTMLFormElement>) => {
      const control = event.target as Control;
      event.preventDefault();
      if (control.id) {
        const validity = control.validity;
        const text = validity.valueMissing ? 'uxRequired' : validity.typeMismatch ? 'uxInvalidEmail' : 'uxInvalidField';
        set_errors((all) => ({ ...all, [control.id]: t(text) }));
      }
      const form = control.form ?? (event.currentTarget as HTMLFormElement | null);
      if (form && pending_invalid.current === null) {
        pending_invalid.current = form;
        queueMicrotask(() => {
          const target = pending_invalid.current?.querySelector<HTMLElement>(':invalid:not(fieldset):not(form)');
          pending_invalid.current = null;
          target?.focus();
        });
      }
    },
    [t],
  );

  const failure = useCallback((error: unknown, form: HTMLFormElement | null) => {
    const text = error_message_of(error);
    set_message(text);
    const code = error_code_of(error);
    if (!form || !code || !Object.hasOwn(FIELD_OF_CODE, code)) return;
    let element = find_field(form, FIELD_OF_CODE[code] as string);
    if (!element && code === 'DUPLICATE_REFERENCE') element = form.querySelector<HTMLElement>('#code');
    if (!element) return;
    const id = element.id;
    if (id) set_errors((all) => ({ ...all, [id]: text }));
    set_focus_target(element);
  }, []);

  useEffect(() => {
    if (!focus_target) return;
    if (!is_disabled(focus_target)) focus_target.focus();
    set_focus_target(null);
  }, [focus_target]);

  const clear = useCallback((id: string) => {
    set_errors((all) => (all[id] ? { ...all, [id]: '' } : all));
    set_message('');
  }, []);

  const reset = useCallback(() => {
    set_errors({});
    set_message('');
  }, []);

  const alert = message ? (
    <p className="ux-field-error" role="alert">
      {message}
    </p>
  ) : null;

  return { errors, message, invalid, failure, clear, alert, reset };
}
