// The report selector and the filter form. The form only edits; running and resetting belong to
// the page, which owns the applied filters.
import type { FormEvent } from 'react';
import { DateInput, FormField, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import {
  has_report_filters,
  is_report_kind,
  REPORT_GROUPS,
  report_note_keys,
  report_title_key,
  status_options,
  type ClientOption,
  type ReportForm,
  type ReportKind,
  type TaxOption,
} from './api';

export interface ReportFilterFormProps {
  kind: ReportKind;
  form: ReportForm;
  // Without the clients right the client filter is absent and no client list is loaded.
  clients: readonly ClientOption[] | null;
  taxes: readonly TaxOption[];
  search: string;
  clientName: string;
  loading: boolean;
  exporting: boolean;
  pending: boolean;
  onKind: (kind: ReportKind) => void;
  onChange: (changes: Partial<ReportForm>) => void;
  onSearch: (text: string) => void;
  onClient: (id: string, name: string) => void;
  onRun: () => void;
  onReset: () => void;
}

export function ReportFilterForm(props: ReportFilterFormProps) {
  const { t } = useTranslation();
  const { kind, form, clients, taxes, loading, exporting } = props;
  const statuses = status_options(kind);
  const title = t(report_title_key(kind));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onRun();
  };

  const chosen_listed = clients?.some((client) => client.id === form.client_id) ?? false;

  return (
    <form className="panel reports-filters" onSubmit={submit} noValidate={false}>
      <FormField id="report-kind" label={t('reportSelect')}>
        <select
          value={kind}
          disabled={loading || exporting}
          onChange={(event) => {
            if (is_report_kind(event.target.value)) props.onKind(event.target.value);
          }}
        >
          {REPORT_GROUPS.map(([group, kinds]) => (
            <optgroup key={group} label={t(group)}>
              {kinds.map((option) => (
                <option key={option} value={option}>
                  {t(report_title_key(option))}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
      </FormField>
      <div className="reports-kind">
        <h2>{title}</h2>
        {report_note_keys(kind).map((key) => (
          <p key={key} className="ux-helper">
            {t(key)}
          </p>
        ))}
      </div>
      <fieldset className="reports-filter-fields">
        <legend>{t('uxFilters')}</legend>
        <FormField id="report-date-start" label={t('date_start')}>
          <DateInput value={form.date_start} onChange={(event) => props.onChange({ date_start: event.target.value })} />
        </FormField>
        <FormField id="report-date-end" label={t('date_end')}>
          <DateInput
            min={form.date_start !== '' ? form.date_start : undefined}
            value={form.date_end}
            onChange={(event) => props.onChange({ date_end: event.target.value })}
          />
        </FormField>
        {clients !== null ? (
          <>
            <FormField id="report-client-search" label={`${t('search')} · ${t('client')}`}>
              <input type="search" value={props.search} onChange={(event) => props.onSearch(event.target.value)} />
            </FormField>
            <FormField id="report-client" label={t('client')}>
              <select
                value={form.client_id}
                onChange={(event) => {
                  const id = event.target.value;
                  props.onClient(id, clients.find((client) => client.id === id)?.name ?? '');
                }}
              >
                <option value="">{t('all')}</option>
                {form.client_id !== '' && !chosen_listed ? <option value={form.client_id}>{props.clientName || t('client')}</option> : null}
                {clients.map((client) => (
                  <option key={client.id} value={client.id}>
                    {client.name}
                  </option>
                ))}
              </select>
            </FormField>
          </>
        ) : null}
        {statuses.length > 0 ? (
          <FormField id="report-status" label={t('status')}>
            <select value={form.status} onChange={(event) => props.onChange({ status: event.target.value })}>
              <option value="">{t('all')}</option>
              {statuses.map((code) => (
                <option key={code} value={code}>
                  {t(code)}
                </option>
              ))}
            </select>
          </FormField>
        ) : null}
        <FormField id="report-tax" label={t('tax_bp')}>
          <select
            value={form.tax_bp === '' ? '' : String(form.tax_bp)}
            onChange={(event) => props.onChange({ tax_bp: event.target.value === '' ? '' : Number(event.target.value) })}
          >
            <option value="">{t('all')}</option>
            {taxes.map((rate) => (
              <option key={rate.id} value={String(rate.rate_bp)}>
                {rate.label}
              </option>
            ))}
          </select>
        </FormField>
        <details className="reports-tax-help">
          <summary>{t('w4TaxHelp')}</summary>
          <p className="ux-helper">{t('reportTaxNote')}</p>
        </details>
      </fieldset>
      <div className="ux-actions">
        <UxButton type="submit" variant="primary" data-action="run-report" busy={loading} disabled={exporting}>
          {loading ? t('loading') : t('reportRun')}
        </UxButton>
        {has_report_filters(form) ? (
          <UxButton variant="ghost" data-action="reset-filters" disabled={loading || exporting} onClick={props.onReset}>
            {t('resetFilters')}
          </UxButton>
        ) : null}
      </div>
      {props.pending ? (
        <p role="status" className="ux-helper reports-pending">
          {t('w4PendingFilters')}
        </p>
      ) : null}
    </form>
  );
}
