// The company's identity, contact details, bank details and logo, which later documents copy.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { IMAGE_FILTER, open_image_dialog } from '../../bridge';
import { FormActions, FormField, FormSection, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { LoadingState, use_form_errors, use_operation_data, use_shell, use_submit, use_unsaved_guard, type DirtyProps } from '../../lib';
import { OPERATIONS, logo_of, previewable_logo, read_company, save_company, type CompanyRecord } from './api';
import './company.css';

interface FieldSpec {
  name: string;
  label: string;
  ltr?: boolean;
  required?: boolean;
}

export const COMPANY_SECTIONS: readonly { title: string; fields: readonly FieldSpec[] }[] = [
  {
    title: 'identity',
    fields: [
      { name: 'name', label: 'companyName', required: true },
      { name: 'legal_form', label: 'legal_form' },
      { name: 'ice', label: 'ice', ltr: true },
      { name: 'if_number', label: 'if_number', ltr: true },
      { name: 'rc', label: 'rc', ltr: true },
      { name: 'cnss', label: 'cnss', ltr: true },
    ],
  },
  {
    title: 'contactSection',
    fields: [
      { name: 'address', label: 'address' },
      { name: 'city', label: 'city' },
      { name: 'country', label: 'country' },
      { name: 'phone', label: 'phone', ltr: true },
      { name: 'email', label: 'email', ltr: true },
      { name: 'website', label: 'website', ltr: true },
    ],
  },
  {
    title: 'billing',
    fields: [
      { name: 'rib', label: 'rib', ltr: true },
      { name: 'footer', label: 'footer' },
    ],
  },
];

function text_value(record: CompanyRecord, name: string): string {
  const value = record[name];
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

export function CompanyPage({ dirty }: DirtyProps) {
  const { t } = useTranslation();
  const { run, notify } = use_shell();
  const unsaved = use_unsaved_guard();
  const errors = use_form_errors();
  const loaded = read_company(use_operation_data<unknown>(OPERATIONS.get));
  const [saved, set_saved] = useState<CompanyRecord | null>(null);
  const [form, set_form] = useState<CompanyRecord | null>(null);
  const [changed, set_changed] = useState(false);
  const [logo_error, set_logo_error] = useState('');
  const { busy, submit: submit_once, running } = use_submit();
  const element = useRef<HTMLFormElement>(null);

  // The loaded record fills the form unless the user has already changed something.
  useEffect(() => {
    if (loaded === null || changed) return;
    set_saved(loaded);
    set_form(loaded);
    // Only a new load counts; `changed` turning false must not bring an old load back.
  }, [loaded]);

  const mark = (value: boolean) => {
    set_changed(value);
    dirty(value);
  };

  const change = (name: string, value: unknown) => {
    set_form((current) => ({ ...(current ?? {}), [name]: value }));
    errors.clear(`company-${name}`);
    if (!changed) mark(true);
  };

  // The program's own open dialog, in the interface's language (a file input would speak the
  // system's); the program reads the chosen image, the page judges it as before.
  const choose_logo = async () => {
    let url: string | null;
    try {
      const image = await open_image_dialog({ filters: [IMAGE_FILTER], title: t('replaceLogo') });
      if (image === null) return;
      url = logo_of(image);
    } catch {
      url = null;
    }
    // A refused or unreadable file leaves the previous logo.
    if (url === null) {
      set_logo_error(t('logoError'));
      return;
    }
    set_logo_error('');
    change('logo', url);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || form === null) return;
    await submit_once(async () => {
      errors.reset();
      try {
        await save_company(run, form);
        set_saved(form);
        mark(false);
        notify(t('companySaved'), 'success');
      } catch (failure) {
        errors.failure(failure, element.current);
      }
    });
  };

  const cancel = () =>
    unsaved.guard(changed, () => {
      set_form(saved);
      set_logo_error('');
      errors.reset();
      mark(false);
    });

  if (form === null) return <LoadingState />;
  const logo = previewable_logo(form.logo);

  return (
    <form ref={element} className="panel company-page" onSubmit={submit} onInvalid={errors.invalid}>
      {unsaved.dialog}
      <p className="ux-helper">{t('uxFieldHelp')}</p>
      {errors.alert}
      <fieldset className="form-fieldset" disabled={busy}>
        {COMPANY_SECTIONS.map((section) => (
          <FormSection key={section.title} title={t(section.title)}>
            {section.fields.map((field) => (
              <FormField key={field.name} id={`company-${field.name}`} label={t(field.label)} required={field.required} error={errors.errors[`company-${field.name}`] || undefined}>
                <input
                  name={field.name}
                  type="text"
                  maxLength={2000}
                  dir={field.ltr ? 'ltr' : undefined}
                  value={text_value(form, field.name)}
                  onChange={(event) => change(field.name, event.target.value)}
                />
              </FormField>
            ))}
          </FormSection>
        ))}
        <FormSection title={t('logo')}>
          <div className="company-logo-preview" data-has-logo={logo ? '' : undefined}>
            {logo ? <img src={logo} alt={t('logo')} /> : <span aria-hidden="true">—</span>}
          </div>
          <FormField id="company-logo" label={t('replaceLogo')} help={t('logoHelp')} error={logo_error || undefined}>
            <UxButton className="company-logo-choose" onClick={() => void choose_logo()}>
              {t('replaceLogo')}
            </UxButton>
          </FormField>
        </FormSection>
      </fieldset>
      <FormActions busy={busy} cancel={cancel} />
    </form>
  );
}
