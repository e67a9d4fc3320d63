// The client and catalogue form.
import { useCallback, useRef, useState, type FormEvent } from 'react';
import { FormActions, FormSection } from '../../components';
import { is_decimal_in_range } from '../../format';
import { useTranslation } from '../../i18n';
import { use_form_errors, use_submit } from '../../lib';
import { ActivityField, SelectField, TextField } from './fields';
import { CATALOG_NUMBERS, type FormRecord } from './record_model';

export interface RecordFormProps {
  page: 'clients' | 'catalog';
  initial: FormRecord;
  save: (form: FormRecord) => Promise<void>;
  cancel: () => void;
  onDirty: (dirty: boolean) => void;
}

// Upper bounds of the catalogue's numbers in hundredths: a price has none beyond the reader's own
// limit, VAT and discount stop at 100.00 %.
const NUMBER_MAXIMUM: Readonly<Record<(typeof CATALOG_NUMBERS)[number], number | undefined>> = {
  price_cents: undefined,
  tax_bp: 10000,
  discount_bp: 10000,
};

export function RecordForm({ page, initial, save, cancel, onDirty }: RecordFormProps) {
  const { t } = useTranslation();
  const [form, set_form] = useState<FormRecord>(initial);
  const { busy, submit: submit_once, running } = use_submit();
  const dirty = useRef(false);
  const element = useRef<HTMLFormElement>(null);
  const errors = use_form_errors();

  const change = useCallback(
    (name: string, value: unknown) => {
      set_form((current) => ({ ...current, [name]: value }));
      errors.clear(name);
      if (!dirty.current) {
        dirty.current = true;
        onDirty(true);
      }
    },
    [errors, onDirty],
  );

  const number_errors: Record<string, string> = {};
  if (page === 'catalog') {
    for (const key of CATALOG_NUMBERS) {
      const text = typeof form[key] === 'string' ? (form[key] as string) : '';
      if (!is_decimal_in_range(text, 2, 0, NUMBER_MAXIMUM[key])) number_errors[key] = t('uxInvalidField');
    }
  }
  const numbers_invalid = Object.keys(number_errors).length > 0;

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || numbers_invalid) return;
    await submit_once(async () => {
      errors.reset();
      try {
        await save(form);
      } catch (failure) {
        errors.failure(failure, element.current);
      }
    });
  };

  const shared = { form, errors: errors.errors, change };
  const type_options =
    page === 'clients'
      ? [
          { value: 'company', label: t('companyType') },
          { value: 'individual', label: t('individual') },
        ]
      : [
          { value: 'product', label: t('product') },
          { value: 'service', label: t('service') },
        ];

  return (
    <form ref={element} className="records-form" onSubmit={submit} onInvalid={errors.invalid} data-form={page}>
      <p className="ux-helper">{t('uxFieldHelp')}</p>
      {errors.alert}
      <fieldset disabled={busy} className="form-fieldset">
        {page === 'clients' ? (
          <>
            <FormSection title={t('identitySection')}>
              <TextField {...shared} name="code" label={t('code')} required ltr />
              <TextField {...shared} name="name" label={t('name')} required />
              <SelectField {...shared} name="type" label={t('type')} options={type_options} />
            </FormSection>
            <FormSection title={t('legalSection')}>
              <TextField {...shared} name="ice" label={t('ice')} ltr />
              <TextField {...shared} name="if_number" label={t('if_number')} ltr />
              <TextField {...shared} name="rc" label={t('rc')} ltr />
              <TextField {...shared} name="cnss" label={t('cnss')} ltr />
            </FormSection>
            <FormSection title={t('contactSection')}>
              <TextField {...shared} name="contact" label={t('contact')} />
              <TextField {...shared} name="phone" label={t('phone')} ltr />
              <TextField {...shared} name="mobile" label={t('mobile')} ltr />
              <TextField {...shared} name="email" label={t('email')} type="email" ltr />
              <TextField {...shared} name="address" label={t('address')} area />
              <TextField {...shared} name="city" label={t('city')} />
              <TextField {...shared} name="country" label={t('country')} />
            </FormSection>
          </>
        ) : (
          <>
            <FormSection title={t('identitySection')}>
              <TextField {...shared} name="reference" label={t('reference')} required ltr />
              <TextField {...shared} name="name" label={t('listProduct')} required />
              <SelectField {...shared} name="type" label={t('type')} options={type_options} />
              <TextField {...shared} name="description" label={t('description')} area />
            </FormSection>
            <FormSection title={t('formPricing')}>
              <TextField {...shared} name="price_cents" label={t('price_cents')} numeric error={number_errors.price_cents} />
              <TextField {...shared} name="tax_bp" label={t('tax_bp')} numeric error={number_errors.tax_bp} />
              <TextField {...shared} name="discount_bp" label={t('discount_bp')} numeric error={number_errors.discount_bp} />
              <TextField {...shared} name="unit" label={t('unit')} required />
            </FormSection>
          </>
        )}
        <FormSection title={t('status')}>
          <ActivityField {...shared} name="active" />
          <TextField {...shared} name="notes" label={t('notes')} area />
        </FormSection>
      </fieldset>
      <FormActions busy={busy} disabled={numbers_invalid} cancel={cancel} />
    </form>
  );
}
