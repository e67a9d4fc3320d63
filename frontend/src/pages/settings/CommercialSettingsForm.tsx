// The commercial settings, spread over four tabs (general, documents, numbering, print) and saved
// whole from any of them.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { FormActions, FormField, FormSection, NumberInput } from '../../components';
import { useTranslation } from '../../i18n';
import { LoadingState, use_form_errors, use_shell, use_submit } from '../../lib';
import {
  COMMERCIAL_TABS,
  integer_or_text,
  is_active,
  NUMBERING_KINDS,
  rule_of,
  save_commercial_settings,
  text_of,
  type NumberingKind,
  type Row,
  type SettingsRecord,
  type SettingsTab,
} from './api';

export interface CommercialSettingsFormProps {
  tab: SettingsTab;
  select: (tab: SettingsTab) => void;
  loaded: SettingsRecord | null;
  taxes: readonly Row[] | null;
  guard: (dirty: boolean, action: () => void) => void;
  onDirty: (dirty: boolean) => void;
  saved: () => void;
}

const KIND_LABEL: Readonly<Record<NumberingKind, string>> = { quotation: 'quotations', invoice: 'invoices', credit: 'credits' };

function Panel({ tab, current, children }: { tab: SettingsTab; current: SettingsTab; children: ReactNode }) {
  return (
    <div role="tabpanel" id={`settings-panel-${tab}`} aria-labelledby={`settings-tab-${tab}`} data-tab={tab} hidden={current !== tab}>
      {children}
    </div>
  );
}

export function CommercialSettingsForm({ tab, select, loaded, taxes, guard, onDirty, saved }: CommercialSettingsFormProps) {
  const { t } = useTranslation();
  const { run, notify } = use_shell();
  const errors = use_form_errors();
  const [form, set_form] = useState<SettingsRecord | null>(null);
  const [changed, set_changed] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();
  const showing_invalid = useRef(false);

  // A new load replaces the form unless it is being edited.
  useEffect(() => {
    if (loaded !== null && !changed) set_form(loaded);
  }, [loaded]);

  const mark = (value: boolean) => {
    set_changed(value);
    onDirty(value);
  };

  const update = (next: (current: SettingsRecord) => SettingsRecord) => {
    set_form((current) => (current === null ? current : next(current)));
    if (!changed) mark(true);
  };
  const set_field = (name: string, value: unknown) => update((current) => ({ ...current, [name]: value }));
  const set_rule = (kind: NumberingKind, name: string, value: unknown) =>
    update((current) => {
      const numbering = typeof current.numbering === 'object' && current.numbering !== null ? (current.numbering as SettingsRecord) : {};
      return { ...current, numbering: { ...numbering, [kind]: { ...rule_of(current, kind), [name]: value } } };
    });

  // A refused field may sit in a hidden tab: show the tab of the first one.
  const invalid = (event: FormEvent<HTMLFormElement>) => {
    errors.invalid(event);
    if (showing_invalid.current) return;
    const panel = (event.target as HTMLElement).closest<HTMLElement>('[data-tab]');
    const target = panel?.dataset.tab as SettingsTab | undefined;
    if (target) {
      showing_invalid.current = true;
      queueMicrotask(() => {
        showing_invalid.current = false;
      });
      select(target);
    }
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || form === null) return;
    await submit_once(async () => {
      try {
        await save_commercial_settings(run, form);
        mark(false);
        saved();
        notify(t('settingsSaved'), 'success');
      } catch {
        // Shown by run; the form keeps its values.
      }
    });
  };

  const cancel = () =>
    guard(changed, () => {
      set_form(loaded);
      errors.reset();
      mark(false);
    });

  const visible = COMMERCIAL_TABS.includes(tab);
  if (form === null) return visible ? <LoadingState /> : null;

  const text = (name: string) => text_of(form, name);
  const active_rates = (taxes ?? []).filter(is_active);
  const tax_value = text('tax_bp');
  const tax_known = active_rates.some((rate) => text_of(rate, 'rate_bp') === tax_value);
  const error_of = (id: string) => errors.errors[id] || undefined;

  return (
    <form className="panel settings-commercial" hidden={!visible} onSubmit={submit} onInvalid={invalid}>
      <h2>{t('commercialSettings')}</h2>
      <p className="ux-helper">{t('futureOnly')}</p>
      <p className="ux-helper">{t('saveScope')}</p>
      <fieldset className="form-fieldset" disabled={busy}>
        <Panel tab="general" current={tab}>
          <FormSection title={t('settingsGeneral')}>
            <FormField id="due_days" label={t('due_days')} required error={error_of('due_days')}>
              <NumberInput integer name="due_days" min={0} max={3650} step={1} value={text('due_days')} onChange={(e) => set_field('due_days', integer_or_text(e.target.value))} />
            </FormField>
            <FormField id="tax_bp" label={t('defaults')} required error={error_of('tax_bp')}>
              <select name="tax_bp" value={tax_known ? tax_value : ''} onChange={(e) => set_field('tax_bp', Number(e.target.value))}>
                {tax_known ? null : <option value="">—</option>}
                {active_rates.map((rate) => (
                  <option key={text_of(rate, 'id')} value={text_of(rate, 'rate_bp')}>
                    {text_of(rate, 'label')}
                  </option>
                ))}
              </select>
            </FormField>
            <FormField id="currency" label={t('currency')}>
              <input name="currency" value={text('currency') || 'MAD'} readOnly dir="ltr" />
            </FormField>
          </FormSection>
        </Panel>
        <Panel tab="documents" current={tab}>
          <FormSection title={t('settingsDocuments')}>
            <FormField id="document_language" label={t('document_language')}>
              <select name="document_language" value={text('document_language')} onChange={(e) => set_field('document_language', e.target.value)}>
                <option value="fr">Français</option>
                <option value="ar">العربية</option>
              </select>
            </FormField>
            <FormField id="notes" label={t('notes')}>
              <textarea name="notes" maxLength={2000} value={text('notes')} onChange={(e) => set_field('notes', e.target.value)} />
            </FormField>
            <FormField id="conditions" label={t('conditions')}>
              <textarea name="conditions" maxLength={2000} value={text('conditions')} onChange={(e) => set_field('conditions', e.target.value)} />
            </FormField>
          </FormSection>
        </Panel>
        <Panel tab="numbering" current={tab}>
          <h3 className="settings-numbering-title">{t('numbering')}</h3>
          {NUMBERING_KINDS.map((kind) => {
            const rule = rule_of(form, kind);
            const id = (name: string) => `numbering-${kind}-${name}`;
            return (
              <FormSection key={kind} title={t(KIND_LABEL[kind])}>
                <FormField id={id('prefix')} label={t('prefix')} required error={error_of(id('prefix'))}>
                  <input
                    name={id('prefix')}
                    maxLength={12}
                    dir="ltr"
                    value={text_of(rule, 'prefix')}
                    onChange={(e) => set_rule(kind, 'prefix', e.target.value.toUpperCase())}
                  />
                </FormField>
                <FormField id={id('digits')} label={t('digits')} required error={error_of(id('digits'))}>
                  <NumberInput
                    integer
                    name={id('digits')}
                    min={2}
                    max={8}
                    step={1}
                    value={text_of(rule, 'digits')}
                    onChange={(e) => set_rule(kind, 'digits', integer_or_text(e.target.value))}
                  />
                </FormField>
                <label className="settings-check">
                  <input name={id('year')} type="checkbox" checked={rule.year === true} onChange={(e) => set_rule(kind, 'year', e.target.checked)} />
                  <span>{t('includeYear')}</span>
                </label>
              </FormSection>
            );
          })}
        </Panel>
        <Panel tab="print" current={tab}>
          <FormSection title={t('settingsPrint')}>
            <FormField id="orientation" label={t('orientation')}>
              <select name="orientation" value={text('orientation')} onChange={(e) => set_field('orientation', e.target.value)}>
                <option value="portrait">{t('portrait')}</option>
                <option value="landscape">{t('landscape')}</option>
              </select>
            </FormField>
            <FormField id="footer" label={t('footer')}>
              <textarea name="footer" maxLength={2000} value={text('footer')} onChange={(e) => set_field('footer', e.target.value)} />
            </FormField>
            <label className="settings-check">
              <input name="logo" type="checkbox" checked={form.logo === true} onChange={(e) => set_field('logo', e.target.checked)} />
              <span>{t('logoUse')}</span>
            </label>
          </FormSection>
        </Panel>
      </fieldset>
      <FormActions busy={busy} cancel={cancel} />
    </form>
  );
}
