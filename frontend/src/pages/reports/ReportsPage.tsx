// The reports page: pick a kind, set the filters, run, page through the rows, and take the applied
// filters out as a preview, a CSV file, a PDF file or a print. Exports always use the filters of
// the last run, never the form as it is being edited.
import { useEffect, useRef, useState } from 'react';
import { suggested_names } from '../../bridge';
import { Identifier, PageHeader, UxButton } from '../../components';
import { format_fixed } from '../../format';
import { useTranslation } from '../../i18n';
import { LoadingState, signed_out_by, use_document_action, use_operation_data, use_shell, use_submit } from '../../lib';
import {
  applied_of,
  empty_report_filters,
  has_report_filters,
  read_clients,
  read_report_page,
  read_report_result,
  read_taxes,
  report_args,
  report_title_key,
  REPORTS_OPERATIONS,
  same_filters,
  shown_date,
  type AppliedFilters,
  type ReportForm,
  type ReportKind,
  type ReportResult,
} from './api';
import { ReportFilterForm } from './ReportFilterForm';
import { ReportResultsTable, ReportSummary } from './ReportResults';
import './reports.css';

type ExportAction = 'preview' | 'csv' | 'pdf' | 'print';

const NO_ARGS = {};

export function ReportsPage() {
  const { t, language } = useTranslation();
  const { run, save_csv, can, notify } = use_shell();
  const page_language = language === 'ar' ? 'ar' : 'fr';
  const may_export = can('documents.export');
  const sees_clients = can('clients.view');

  const [kind, set_kind] = useState<ReportKind>('turnover');
  const [form, set_form] = useState<ReportForm>(empty_report_filters);
  const [applied, set_applied] = useState<AppliedFilters | null>(null);
  const [page, set_page] = useState(1);
  const [result, set_result] = useState<ReportResult | null>(null);
  const [loading, set_loading] = useState(false);
  const [load_error, set_load_error] = useState(false);
  const [export_error, set_export_error] = useState(false);
  const [retry, set_retry] = useState(0);
  const [search, set_search] = useState('');
  const [client_name, set_client_name] = useState('');
  // The page is kept with the language it was drawn in and shown only while the interface speaks it.
  const [preview, set_preview] = useState<{ html: string; language: string } | null>(null);
  const run_guard = useRef(false);
  // One export at a time, whichever it is; the exports panel says in place that one runs.
  const exports = use_submit({ working: null });
  const exporting = exports.busy;
  const documents = use_document_action({ submit: exports, tone: 'error', invalid: 'FILE_WRITE_ERROR' });
  const [export_action, set_export_action] = useState<ExportAction | null>(null);

  const client_reply = use_operation_data<unknown>(sees_clients ? REPORTS_OPERATIONS.clients : '', { entity: 'clients', page_size: 100, search });
  const tax_reply = use_operation_data<unknown>(REPORTS_OPERATIONS.taxes, NO_ARGS);
  const clients = sees_clients ? read_clients(client_reply) : null;
  const taxes = read_taxes(tax_reply);

  // One run per change of the applied filters, the page or the retry counter; an answer that
  // arrives after the next change is dropped.
  useEffect(() => {
    if (applied === null) {
      run_guard.current = false;
      set_loading(false);
      return;
    }
    let current = true;
    run_guard.current = true;
    set_loading(true);
    set_load_error(false);
    run<unknown>(REPORTS_OPERATIONS.run, { ...report_args(applied), page }).then(
      (reply) => {
        if (!current) return;
        const checked = read_report_result(reply);
        set_result(checked);
        set_load_error(checked === null);
      },
      () => {
        if (!current) return;
        // Nothing is left to export that the applied filters did not produce.
        set_result(null);
        set_load_error(true);
      },
    ).finally(() => {
      if (!current) return;
      run_guard.current = false;
      set_loading(false);
    });
    return () => {
      current = false;
    };
    // run changes with the signed-in user only; a new user means a new page anyway.
  }, [applied, page, retry]);

  const change_kind = (next: ReportKind) => {
    set_kind(next);
    set_form(empty_report_filters());
    set_search('');
    set_client_name('');
    set_applied(null);
    set_result(null);
    set_load_error(false);
    set_export_error(false);
  };

  const start_run = () => {
    if (run_guard.current || exports.running()) return;
    run_guard.current = true;
    set_loading(true);
    set_page(1);
    const listed = clients?.find((client) => client.id === form.client_id);
    set_client_name(form.client_id === '' ? '' : (listed?.name ?? client_name));
    set_applied(applied_of(kind, form));
  };

  const reset_form = () => {
    set_form(empty_report_filters());
    set_search('');
    set_client_name('');
  };

  // The reset of an empty result: the empty filters are applied at once.
  const reset_and_apply = () => {
    if (run_guard.current || exports.running()) return;
    reset_form();
    set_page(1);
    set_applied(applied_of(kind, empty_report_filters()));
  };

  // Every failure is notified by the shell (an ended session signs out there); the panel adds its
  // own alert.
  const start_export = (action: ExportAction) => {
    if (applied === null || result === null || result.total <= 0 || loading || exports.running()) return;
    if (action !== 'preview' && !may_export) return;
    set_export_error(false);
    set_export_action(action);
    const args = { ...report_args(applied), language: page_language };
    const report = applied.report;
    const done = () => set_export_action(null);
    if (action === 'pdf' || action === 'print') {
      const name = suggested_names.report_pdf(report);
      void documents.output(args, action, name).then((outcome) => {
        if (outcome === 'failed') set_export_error(true);
        done();
      });
      return;
    }
    void exports.submit(async () => {
      try {
        if (action === 'preview') {
          const html = read_report_page(await run<unknown>(REPORTS_OPERATIONS.render, args));
          if (html === null) {
            notify(t('error'), 'error');
            set_export_error(true);
            return;
          }
          set_preview({ html, language });
        } else {
          const path = await save_csv(REPORTS_OPERATIONS.csv, args, suggested_names.report_csv(report));
          if (path !== null) notify(t('uxCsvSaved'), 'success');
        }
      } catch (failure) {
        if (!signed_out_by(failure)) set_export_error(true);
      }
    }).finally(done);
  };

  const shown_preview = preview !== null && preview.language === language ? preview.html : null;
  if (shown_preview !== null) {
    return (
      <section className="reports-page reports-preview">
        <div className="reports-preview-actions">
          <UxButton data-action="close-preview" onClick={() => set_preview(null)}>
            {t('back')}
          </UxButton>
        </div>
        <iframe className="document-preview" title={t('preview')} sandbox="" referrerPolicy="no-referrer" srcDoc={shown_preview} />
      </section>
    );
  }

  const pending = applied !== null && !same_filters(form, applied);
  const exportable = result !== null && result.total > 0 && !loading && !exporting;

  let results;
  if (applied === null) results = <p className="reports-start ux-helper">{t('w4ReportStart')}</p>;
  else if (loading) results = <LoadingState />;
  else if (load_error || result === null)
    results = (
      <div className="reports-load-error" role="alert">
        <p>{t('w4ReportError')}</p>
        <UxButton data-action="retry-report" onClick={() => set_retry((n) => n + 1)}>
          {t('startupRetry')}
        </UxButton>
      </div>
    );
  else
    results = (
      <>
        <ReportSummary result={result} />
        <ReportResultsTable result={result} filtered={has_report_filters(applied)} onReset={reset_and_apply} onPage={set_page} />
      </>
    );

  return (
    <section className="reports-page">
      <PageHeader title={t('reports')} subtitle={t('w4ReportsSubtitle')} />
      <div className="reports-layout">
        <ReportFilterForm
          kind={kind}
          form={form}
          clients={clients}
          taxes={taxes}
          search={search}
          clientName={client_name}
          loading={loading}
          exporting={exporting}
          pending={pending}
          onKind={change_kind}
          onChange={(changes) => set_form((current) => ({ ...current, ...changes }))}
          onSearch={set_search}
          onClient={(id, name) => {
            set_form((current) => ({ ...current, client_id: id }));
            set_client_name(name);
          }}
          onRun={start_run}
          onReset={reset_form}
        />
        <div className="reports-main">
          <section className="panel reports-results" aria-label={t('w4Results')}>
            <header className="reports-results-header">
              <h2>{t(report_title_key(kind))}</h2>
              {applied !== null ? <AppliedFiltersLine applied={applied} clientName={client_name} /> : null}
            </header>
            {results}
          </section>
          <section className="panel reports-exports" aria-label={t('w4Exports')}>
            <h2>{t('w4Exports')}</h2>
            <div className="ux-actions">
              <UxButton data-output="preview" busy={export_action === 'preview' && exporting} disabled={!exportable} onClick={() => start_export('preview')}>
                {t('preview')}
              </UxButton>
              {may_export ? (
                <>
                  <UxButton data-output="csv" busy={export_action === 'csv' && exporting} disabled={!exportable} onClick={() => start_export('csv')}>
                    {t('exportCsv')}
                  </UxButton>
                  <UxButton data-output="pdf" busy={export_action === 'pdf' && exporting} disabled={!exportable} onClick={() => start_export('pdf')}>
                    {t('pdf')}
                  </UxButton>
                  <UxButton data-output="print" busy={export_action === 'print' && exporting} disabled={!exportable} onClick={() => start_export('print')}>
                    {t('print')}
                  </UxButton>
                </>
              ) : null}
            </div>
            {exporting ? (
              <p role="status" className="ux-helper">
                {t('w4Exporting')}
              </p>
            ) : null}
            {result !== null && result.total === 0 && !loading ? <p className="ux-helper">{t('uxNoExportResults')}</p> : null}
            {export_error ? (
              <p role="alert" className="inline-error">
                {t('w4ExportError')}
              </p>
            ) : null}
          </section>
        </div>
      </div>
    </section>
  );
}

function AppliedFiltersLine({ applied, clientName }: { applied: AppliedFilters; clientName: string }) {
  const { t, language } = useTranslation();
  const parts = [];
  if (has_report_filters(applied)) {
    if (applied.date_start !== '' || applied.date_end !== '') {
      parts.push(
        <span key="period">
          {t('w4Period')}: <Identifier>{`${shown_date(applied.date_start, language)} – ${shown_date(applied.date_end, language)}`}</Identifier>
        </span>,
      );
    }
    if (applied.client_id !== '') {
      parts.push(
        <span key="client">
          {t('client')}: <bdi>{clientName || t('client')}</bdi>
        </span>,
      );
    }
    if (applied.status !== '') {
      parts.push(
        <span key="status">
          {t('status')}: {t(applied.status)}
        </span>,
      );
    }
    if (applied.tax_bp !== '') {
      parts.push(
        <span key="tax">
          {t('tax')}: <Identifier>{`${format_fixed(applied.tax_bp, 2)} %`}</Identifier>
        </span>,
      );
    }
  }
  return (
    <p className="reports-applied">
      {t('w4AppliedFilters')}:{' '}
      {parts.length === 0
        ? t('w4AllData')
        : parts.flatMap((part, index) => (index === 0 ? [part] : [<span key={`sep-${index}`}>{' · '}</span>, part]))}
    </p>
  );
}
