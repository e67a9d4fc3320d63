// What a report run shows: the sums of the whole filtered result, then one page of its rows.
import type { ReactNode } from 'react';
import { DataTable, EmptyList, FinancialSummary, Identifier, Pagination, StatusBadge, type StatusTone } from '../../components';
import { exact_integer, format_fixed, format_money, format_quantity } from '../../format';
import { useTranslation, type TranslateFn } from '../../i18n';
import { report_title_key, shown_date, type ReportKind, type ReportResult, type Row } from './api';

export const REPORT_PAGE_SIZE = 25;

const TURNOVER_SUMMARY = [
  'net_cents',
  'tax_cents',
  'total_cents',
  'invoiced_net_cents',
  'invoiced_tax_cents',
  'invoiced_total_cents',
  'credited_net_cents',
  'credited_tax_cents',
  'credited_total_cents',
] as const;
const SUMMARY = ['total_cents', 'balance_cents', 'amount_cents', 'paid_cents', 'credited_cents', 'net_cents', 'tax_cents'] as const;

// The rows of the summary, [label key, member], for the members the reply carries.
export function summary_rows(kind: ReportKind, summary: Row): [string, string][] {
  const keys: readonly string[] = kind === 'turnover' ? TURNOVER_SUMMARY : SUMMARY;
  const turnover_net = new Set(['net_cents', 'tax_cents', 'total_cents']);
  return keys
    .filter((key) => summary[key] !== undefined && summary[key] !== null)
    .map((key) => [kind === 'turnover' && turnover_net.has(key) ? `commercial_${key}` : key, key]);
}

export function ReportSummary({ result }: { result: ReportResult }) {
  const { t, language } = useTranslation();
  const as_of = typeof result.filters.as_of === 'string' ? result.filters.as_of : '';
  return (
    <div className="reports-summary">
      <FinancialSummary title={t('reportSummary')} value={result.summary} rows={summary_rows(result.report, result.summary)} />
      <p className="reports-count" aria-live="polite">
        {t('uxResultCount', { count: result.total })}
        {as_of !== '' ? (
          <>
            {' · '}
            {t('w4AsOf')} <Identifier>{shown_date(as_of, language)}</Identifier>
          </>
        ) : null}
      </p>
    </div>
  );
}

const HIDDEN_COLUMNS = new Set(['id', 'client_id']);
const DATE_KEYS = new Set(['date', 'due', 'due_date']);
const CODE_KEYS = new Set(['category', 'method', 'status']);
const ACTIVITY_KINDS = new Set<ReportKind>(['invoices', 'outstanding', 'unpaid', 'overdue']);

export function visible_columns(columns: readonly string[]): string[] {
  return columns.filter((column) => !HIDDEN_COLUMNS.has(column));
}

export function is_numeric_key(key: string): boolean {
  return key.endsWith('_cents') || key.endsWith('_count') || key === 'quantity_milli' || key === 'tax_bp' || key === 'days_overdue';
}

function cell_class(key: string): string | undefined {
  if (is_numeric_key(key)) return 'ux-numeric';
  if (DATE_KEYS.has(key)) return 'ux-date';
  return undefined;
}

export function header_label(kind: ReportKind, key: string, t: TranslateFn): string {
  if (kind === 'vat' && key === 'net_cents') return t('w4VatBase');
  if (kind === 'vat' && key === 'tax_bp') return t('w4VatRate');
  if (key === 'quantity_milli') return t('quantity');
  if (key === 'days_overdue') return t('uxDaysOverdue');
  return t(key);
}

function code_text(key: string, value: unknown, t: TranslateFn): string {
  if (typeof value !== 'string' || value === '') return '—';
  if (key === 'category' && value === 'credit') return t('creditDocument');
  return t(value);
}

// The text of one cell, as the table writes it.
export function cell_text(key: string, value: unknown, t: TranslateFn, language: string): string {
  if (key.endsWith('_cents')) return format_money(value, language);
  if (key === 'quantity_milli') return format_quantity(value, language);
  if (key === 'tax_bp') {
    const rate = exact_integer(value);
    return rate === undefined ? '—' : `${format_fixed(rate, 2)} %`;
  }
  if (CODE_KEYS.has(key)) return code_text(key, value, t);
  if (DATE_KEYS.has(key)) return shown_date(value, language);
  if (value === null || value === undefined || value === '') return '—';
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

function status_tone(value: unknown): StatusTone {
  if (value === 'overdue') return 'danger';
  if (value === 'paid') return 'positive';
  return 'neutral';
}

function Cell({ kind, name, value }: { kind: ReportKind; name: string; value: unknown }) {
  const { t, language } = useTranslation();
  const text = cell_text(name, value, t, language);
  let content: ReactNode;
  if (name === 'status' && text !== '—') {
    content = <StatusBadge domain={ACTIVITY_KINDS.has(kind) ? 'activity' : 'document'} tone={status_tone(value)} label={text} />;
  } else if (is_numeric_key(name) || DATE_KEYS.has(name) || name === 'number' || name === 'reference') {
    content = <Identifier>{text}</Identifier>;
  } else {
    content = <bdi>{text}</bdi>;
  }
  return (
    <td className={cell_class(name)} data-column={name}>
      {content}
    </td>
  );
}

export interface ReportResultsTableProps {
  result: ReportResult;
  filtered: boolean;
  onReset: () => void;
  onPage: (page: number) => void;
}

export function ReportResultsTable({ result, filtered, onReset, onPage }: ReportResultsTableProps) {
  const { t } = useTranslation();
  const kind = result.report;
  const columns = visible_columns(result.columns);
  return (
    <div className="reports-table">
      {result.total === 0 ? (
        <EmptyList module="reports" filtered={filtered} reset={onReset} />
      ) : (
        <DataTable label={t(report_title_key(kind))}>
          <thead>
            <tr>
              {columns.map((column) => (
                <th key={column} scope="col" className={cell_class(column)}>
                  {header_label(kind, column, t)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {result.rows.map((row, index) => (
              <tr key={typeof row.id === 'string' && row.id !== '' ? row.id : `row-${index}`} data-id={typeof row.id === 'string' ? row.id : undefined}>
                {columns.map((column) => (
                  <Cell key={column} kind={kind} name={column} value={row[column]} />
                ))}
              </tr>
            ))}
          </tbody>
        </DataTable>
      )}
      <Pagination page={result.page} pages={result.pages} total={result.total} pageSize={REPORT_PAGE_SIZE} onPage={onPage} />
    </div>
  );
}
