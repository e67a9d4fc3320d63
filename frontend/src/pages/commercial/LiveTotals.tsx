import { useTranslation } from '../../i18n';
import { is_row, money, rows_of, type Row } from './api';

const TOTAL_ROWS: readonly (readonly [string, string])[] = [
  ['gross', 'gross_cents'],
  ['discount', 'discount_cents'],
  ['net', 'net_cents'],
  ['tax', 'tax_cents'],
  ['total', 'total_cents'],
];

// The five totals and one row per VAT rate of a preview or of a stored document.
export function TotalsPanel({ value, empty }: { value: unknown; empty?: string }) {
  const { t, language } = useTranslation();
  const totals = is_row(value) && is_row(value.totals) ? value.totals : null;
  if (totals === null) return <p className="ux-helper commercial-totals-empty">{empty ?? '—'}</p>;
  const groups = rows_of((value as Row).tax_groups);
  return (
    <section className="commercial-totals" aria-label={t('totalsDetail')}>
      <h3>{t('totalsDetail')}</h3>
      <dl>
        {TOTAL_ROWS.map(([key, member]) => (
          <div key={member} className="commercial-total-row">
            <dt>{t(key)}</dt>
            <dd>{money(totals[member], language)}</dd>
          </div>
        ))}
      </dl>
      <table className="commercial-tax-groups">
        <thead>
          <tr>
            <th scope="col">{t('tax_bp')}</th>
            <th scope="col">{t('net')}</th>
            <th scope="col">{t('tax')}</th>
          </tr>
        </thead>
        <tbody>
          {groups.map((group) => (
            <tr key={String(group.tax_bp)}>
              <th scope="row">{t('taxRateRow', { rate: format_rate(group.tax_bp) })}</th>
              <td>{money(group.net_cents, language)}</td>
              <td>{money(group.tax_cents, language)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

// A rate in basis points as a percentage text, exactly: 2000 is "20,00".
export function format_rate(bp: unknown): string {
  if (typeof bp !== 'number' || !Number.isSafeInteger(bp)) return '—';
  const sign = bp < 0 ? '-' : '';
  const a = Math.abs(bp);
  return `${sign}${Math.trunc(a / 100)},${String(a % 100).padStart(2, '0')}`;
}
