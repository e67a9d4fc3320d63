// The payment methods: their two labels, order and status. The six methods are fixed; none is
// created or deleted here.
import { useState, type FormEvent } from 'react';
import { FormActions, FormField, FormSection, NumberInput, StatusBadge, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { LoadingState, use_form_errors, use_shell, use_submit } from '../../lib';
import { integer_or_text, is_active, save_payment_method, text_of, type Row, type SettingsRecord } from './api';

export interface PaymentMethodsTabProps {
  methods: readonly Row[] | null;
  guard: (dirty: boolean, action: () => void) => void;
  onDirty: (dirty: boolean) => void;
  saved: () => void;
}

export function PaymentMethodsTab({ methods, guard, onDirty, saved }: PaymentMethodsTabProps) {
  const { t, language } = useTranslation();
  const { run, notify } = use_shell();
  const errors = use_form_errors();
  const [editing, set_editing] = useState<SettingsRecord | null>(null);
  const [changed, set_changed] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();

  const mark = (value: boolean) => {
    set_changed(value);
    onDirty(value);
  };

  const choose = (method: Row) =>
    guard(changed, () => {
      errors.reset();
      mark(false);
      set_editing({ ...method });
    });

  const change = (name: string, value: unknown) => {
    set_editing((current) => (current === null ? current : { ...current, [name]: value }));
    errors.clear(`method-${name}`);
    if (!changed) mark(true);
  };

  const close = () =>
    guard(changed, () => {
      errors.reset();
      mark(false);
      set_editing(null);
    });

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || editing === null) return;
    await submit_once(async () => {
      try {
        await save_payment_method(run, editing);
        mark(false);
        set_editing(null);
        saved();
        notify(t('methodSaved'), 'success');
      } catch {
        // Shown by run; the form stays.
      }
    });
  };

  if (methods === null) return <LoadingState />;
  const label_of = (method: Row) => text_of(method, language === 'ar' ? 'label_ar' : 'label_fr') || text_of(method, 'code');

  return (
    <div className="panel settings-methods">
      <h2>{t('paymentMethods')}</h2>
      <div className="settings-choices" role="list">
        {methods.map((method) => {
          const code = text_of(method, 'code');
          return (
            <div role="listitem" key={code}>
              <UxButton
                className="settings-choice"
                data-code={code}
                aria-pressed={editing !== null && text_of(editing, 'code') === code}
                onClick={() => choose(method)}
              >
                <span>{label_of(method)}</span>
                <StatusBadge domain="activity" tone={is_active(method) ? 'positive' : 'neutral'} label={t(is_active(method) ? 'active' : 'inactive')} />
              </UxButton>
            </div>
          );
        })}
      </div>
      {editing !== null ? (
        <form className="settings-method-form" onSubmit={submit} onInvalid={errors.invalid} data-code={text_of(editing, 'code')}>
          <fieldset className="form-fieldset" disabled={busy}>
            <FormSection title={label_of(editing)}>
              <FormField id="method-label_fr" label={t('label_fr')} required error={errors.errors['method-label_fr'] || undefined}>
                <input name="label_fr" maxLength={2000} value={text_of(editing, 'label_fr')} onChange={(e) => change('label_fr', e.target.value)} />
              </FormField>
              <FormField id="method-label_ar" label={t('label_ar')} required error={errors.errors['method-label_ar'] || undefined}>
                <input name="label_ar" maxLength={2000} dir="rtl" value={text_of(editing, 'label_ar')} onChange={(e) => change('label_ar', e.target.value)} />
              </FormField>
              <FormField id="method-position" label={t('position')} required error={errors.errors['method-position'] || undefined}>
                <NumberInput
                  integer
                  name="position"
                  min={0}
                  max={99}
                  step={1}
                  value={text_of(editing, 'position')}
                  onChange={(e) => change('position', integer_or_text(e.target.value))}
                />
              </FormField>
              <FormField id="method-active" label={t('status')}>
                <select name="active" value={is_active(editing) ? '1' : '0'} onChange={(e) => change('active', Number(e.target.value))}>
                  <option value="1">{t('active')}</option>
                  <option value="0">{t('inactive')}</option>
                </select>
              </FormField>
            </FormSection>
          </fieldset>
          <FormActions busy={busy} cancel={close} />
        </form>
      ) : null}
    </div>
  );
}
