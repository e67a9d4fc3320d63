// Three figures of one client's commercial activity in its profile, from two report runs: every
// quotation of the client in any status, and its validated invoices with what is left to collect.
import { DetailSection, Identifier } from '../../components';
import { format_money } from '../../format';
import { useTranslation } from '../../i18n';
import { use_operation_data, use_shell } from '../../lib';
import { read_report_result, REPORTS_OPERATIONS, type ReportResult } from './api';
import type { ClientActivityPanelProps } from './types';
import './reports.css';

// The client's row of the "clients" report; a client without validated invoices has none.
function client_row(result: ReportResult | null, client_id: string) {
  return result?.rows.find((row) => row.client_id === client_id);
}

export function ClientActivityPanel({ clientId }: ClientActivityPanelProps) {
  const { t, language } = useTranslation();
  const { can } = use_shell();
  const allowed = can('reports.view');
  const sales = read_report_result(use_operation_data<unknown>(allowed ? REPORTS_OPERATIONS.run : '', { report: 'clients', client_id: clientId }));
  const quotations = read_report_result(use_operation_data<unknown>(allowed ? REPORTS_OPERATIONS.run : '', { report: 'quotations', client_id: clientId }));
  if (!allowed) return null;

  const row = client_row(sales, clientId);
  const invoices = sales === null ? '—' : String(row?.invoice_count ?? 0);
  const outstanding = sales === null ? '—' : format_money(row?.balance_cents ?? 0, language);
  const entries: [string, string][] = [
    ['quotations', quotations === null ? '—' : String(quotations.total)],
    ['invoices', invoices],
    ['outstanding', outstanding],
  ];

  return (
    <div className="client-activity" aria-busy={sales === null || quotations === null ? 'true' : undefined}>
      <DetailSection title={t('commercialActivity')}>
        <dl className="client-activity-figures">
          {entries.map(([key, value]) => (
            <div key={key} className="client-activity-figure" data-figure={key}>
              <dt>{t(key)}</dt>
              <dd>
                <Identifier>{value}</Identifier>
              </dd>
            </div>
          ))}
        </dl>
      </DetailSection>
    </div>
  );
}
