// The controls the record forms share: a labelled text, text area, number text or select bound to
// one key of the form record.
import type { ReactNode } from 'react';
import { FormField, NumberInput } from '../../components';
import { useTranslation } from '../../i18n';
import type { FormRecord } from './record_model';

export const TEXT_LIMIT = 2000;

export interface FieldProps {
  name: string;
  label: string;
  form: FormRecord;
  errors: Record<string, string>;
  change: (name: string, value: unknown) => void;
  required?: boolean;
  help?: ReactNode;
  error?: string;
  ltr?: boolean;
  type?: 'text' | 'email' | 'password';
  autoComplete?: string;
  minLength?: number;
  area?: boolean;
  // An amount, rate or quantity: typed with the decimal keypad and read left to right.
  numeric?: boolean;
}

function value_text(form: FormRecord, name: string): string {
  const value = form[name];
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

export function TextField({ name, label, form, errors, change, required, help, error, ltr, type = 'text', autoComplete, minLength, area, numeric }: FieldProps) {
  const shown_error = error || errors[name] || undefined;
  const common = {
    name,
    value: value_text(form, name),
    maxLength: TEXT_LIMIT,
    dir: ltr ? 'ltr' : undefined,
  };
  return (
    <FormField id={name} label={label} required={required} help={help} error={shown_error}>
      {area ? (
        <textarea {...common} onChange={(event) => change(name, event.target.value)} />
      ) : numeric ? (
        <NumberInput name={name} value={common.value} maxLength={TEXT_LIMIT} onChange={(event) => change(name, event.target.value)} />
      ) : (
        <input {...common} type={type} autoComplete={autoComplete} minLength={minLength} onChange={(event) => change(name, event.target.value)} />
      )}
    </FormField>
  );
}

export interface SelectFieldProps {
  name: string;
  label: string;
  form: FormRecord;
  errors: Record<string, string>;
  change: (name: string, value: unknown) => void;
  options: readonly { value: string; label: string }[];
  numeric?: boolean;
  required?: boolean;
}

export function SelectField({ name, label, form, errors, change, options, numeric, required }: SelectFieldProps) {
  return (
    <FormField id={name} label={label} required={required} error={errors[name] || undefined}>
      <select name={name} value={value_text(form, name)} onChange={(event) => change(name, numeric ? Number(event.target.value) : event.target.value)}>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </FormField>
  );
}

export function ActivityField(props: Omit<SelectFieldProps, 'options' | 'numeric' | 'label'>) {
  const { t } = useTranslation();
  return (
    <SelectField
      {...props}
      label={t('status')}
      numeric
      options={[
        { value: '1', label: t('active') },
        { value: '0', label: t('inactive') },
      ]}
    />
  );
}
