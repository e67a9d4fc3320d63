// The business figures: four primary ones with their context line, three secondary ones below.
import { Identifier } from '../../components';
import { exact_integer, format_count, format_money } from '../../format';
import { useTranslation } from '../../i18n';
import { use_operation_data } from '../../lib';
import { DASHBOARD_OPERATIONS, read_figures, type Row } from './api';

const PRIMARY: readonly (readonly [label: string, member: string, context: string | null])[] = [
  ['w4Revenue', 'invoiced_cents', 'w4RevenueContext'],
  ['receipts', 'collected_cents', 'w4CashContext'],
  ['outstanding', 'outstanding_cents', 'w4BalanceContext'],
  ['w4Overdue', 'overdue_count', null],
];

const SECONDARY: readonly (readonly [label: string, member: string])[] = [
  ['w4Credits', 'credited_cents'],
  ['pending', 'pending_count'],
  ['activeClients', 'active_clients'],
];

const NO_ARGS = {};

// Amounts arrive as texts of exact cents, whatever their size; counts in the language's own digits.
export function figure_text(figures: Row | null, member: string, language: string): string {
  const value = figures?.[member];
  if (value === undefined || value === null) return '—';
  if (member.endsWith('cents')) return format_money(value, language);
  const count = exact_integer(value);
  return count === undefined ? '—' : format_count(count, language === 'ar' ? 'ar' : 'fr');
}

export function DashboardKpis() {
  const { t, language } = useTranslation();
  const figures = read_figures(use_operation_data<unknown>(DASHBOARD_OPERATIONS.figures, NO_ARGS));
  return (
    <section className="dashboard-kpis" aria-label={t('dashboard')} aria-busy={figures === null ? 'true' : undefined}>
      <div className="dashboard-kpi-grid">
        {PRIMARY.map(([label, member, context]) => (
          <article key={member} className="panel dashboard-kpi" data-figure={member}>
            <h2>{t(label)}</h2>
            <p className="dashboard-kpi-value">
              <Identifier>{figure_text(figures, member, language)}</Identifier>
            </p>
            {context ? <p className="ux-helper">{t(context)}</p> : null}
          </article>
        ))}
      </div>
      <dl className="panel dashboard-secondary">
        {SECONDARY.map(([label, member]) => (
          <div key={member} className="dashboard-secondary-entry" data-figure={member}>
            <dt>{t(label)}</dt>
            <dd>
              <Identifier>{figure_text(figures, member, language)}</Identifier>
            </dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
