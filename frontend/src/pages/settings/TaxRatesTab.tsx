// The VAT rates: one form that edits a chosen rate or adds a new one.
import { useState, type FormEvent } from 'react';
import { FormActions, FormField, FormSection, NumberInput, UxButton } from '../../components';
import { exact_integer, format_fixed, parse_decimal } from '../../format';
import { useTranslation } from '../../i18n';
import { LoadingState, use_form_errors, use_shell, use_submit } from '../../lib';
import { is_active, save_tax_rate, text_of, type Row, type SettingsRecord } from './api';

export interface TaxRatesTabProps {
  taxes: readonly Row[] | null;
  guard: (dirty: boolean, action: () => void) => void;
  onDirty: (dirty: boolean) => void;
  saved: () => void;
}

const EMPTY: SettingsRecord = { label: '', rate: '', active: 1 };

export function TaxRatesTab({ taxes, guard, onDirty, saved }: TaxRatesTabProps) {
  const { t } = useTranslation();
  const { run, notify } = use_shell();
  const errors = use_form_errors();
  const [form, set_form] = useState<SettingsRecord>(EMPTY);
  const [changed, set_changed] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();

  const mark = (value: boolean) => {
    set_changed(value);
    onDirty(value);
  };

  const load = (next: SettingsRecord) =>
    guard(changed, () => {
      errors.reset();
      mark(false);
      set_form(next);
    });

  const choose = (rate: Row) => {
    const bp = exact_integer(rate.rate_bp);
    load({ ...rate, rate: bp === undefined ? '' : format_fixed(bp, 2) });
  };

  const change = (name: string, value: unknown) => {
    set_form((current) => ({ ...current, [name]: value }));
    errors.clear(`tax-${name}`);
    if (!changed) mark(true);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running()) return;
    let rate_bp: number;
    try {
      rate_bp = parse_decimal(text_of(form, 'rate'), 2);
    } catch {
      notify(t('error'), 'error');
      return;
    }
    await submit_once(async () => {
      try {
        await save_tax_rate(run, { ...form, rate_bp });
        mark(false);
        set_form(EMPTY);
        saved();
        notify(t('taxSaved'), 'success');
      } catch {
        // Shown by run; the form stays.
      }
    });
  };

  if (taxes === null) return <LoadingState />;
  const editing_id = typeof form.id === 'string' ? form.id : null;

  return (
    <div className="panel settings-taxes">
      <h2>{t('taxSettings')}</h2>
      <div className="settings-choices" role="list">
        {taxes.map((rate) => (
          <div role="listitem" key={text_of(rate, 'id')}>
            <UxButton className="settings-choice" data-rate={text_of(rate, 'rate_bp')} aria-pressed={editing_id === text_of(rate, 'id')} onClick={() => choose(rate)}>
              <bdi>{text_of(rate, 'label')}</bdi>
              {` · ${t(is_active(rate) ? 'active' : 'inactive')}`}
            </UxButton>
          </div>
        ))}
        <div role="listitem">
          <UxButton variant="ghost" className="settings-new-tax" onClick={() => load(EMPTY)}>
            {t('newTax')}
          </UxButton>
        </div>
      </div>
      <form className="settings-tax-form" onSubmit={submit} onInvalid={errors.invalid}>
        <fieldset className="form-fieldset" disabled={busy}>
          <FormSection title={editing_id === null ? t('newTax') : text_of(form, 'label') || t('taxSettings')}>
            <FormField id="tax-label" label={t('taxLabel')} required error={errors.errors['tax-label'] || undefined}>
              <input name="label" maxLength={2000} value={text_of(form, 'label')} onChange={(e) => change('label', e.target.value)} />
            </FormField>
            <FormField id="tax-rate" label={t('tax_bp')} required error={errors.errors['tax-rate'] || undefined}>
              <NumberInput name="rate" value={text_of(form, 'rate')} onChange={(e) => change('rate', e.target.value)} />
            </FormField>
            <FormField id="tax-active" label={t('status')}>
              <select name="active" value={is_active(form) ? '1' : '0'} onChange={(e) => change('active', Number(e.target.value))}>
                <option value="1">{t('active')}</option>
                <option value="0">{t('inactive')}</option>
              </select>
            </FormField>
          </FormSection>
        </fieldset>
        <FormActions busy={busy} cancel={() => load(EMPTY)} />
      </form>
    </div>
  );
}
