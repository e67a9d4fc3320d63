import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { dictionary_ar, dictionary_fr, set_language, translate, translate_in } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import { shell_harness } from '../../lib/test_support';
import { REPORT_GROUPS, REPORT_KINDS, report_note_keys, report_title_key, status_options, type ReportKind, type ReportResult } from './api';
import { cell_text, header_label, ReportResultsTable, ReportSummary, summary_rows } from './ReportResults';

function result(report: ReportKind, columns: string[], rows: Record<string, unknown>[], summary: Record<string, unknown> = {}): ReportResult {
  return { report, columns, rows, summary, total: rows.length, page: 1, pages: 1, filters: { as_of: '2026-12-14' } };
}

describe('report cells', () => {
  const t = (key: string) => translate_in('fr', key);
  it.each([
    // A credit-note row of the turnover report reads as a credit note, not as its code.
    ['category', 'credit', translate_in('fr', 'creditDocument')],
    ['category', 'invoice', 'Facture'],
    // A quotation without lines has null amounts: a dash, not 0,00.
    ['total_cents', null, '—'],
    ['balance_cents', -12345, '-123,45 MAD'],
    // Amounts beyond 2^53 cents arrive as texts and stay exact.
    ['total_cents', '900719925474099312', `${new Intl.NumberFormat('fr-MA').format(9007199254740993n)},12 MAD`],
    ['quantity_milli', 1500, '1,5'],
    ['tax_bp', 2000, '20.00 %'],
    ['tax_bp', 'x', '—'],
    ['method', 'wallet', 'Mobile / wallet'],
    ['status', 'overdue', 'En retard'],
    ['date', '2026-02-30', '—'],
    ['reference', '', '—'],
    ['client', 'Atlas', 'Atlas'],
  ])('%s %j reads %j', (key, value, expected) => {
    expect(cell_text(key, value, t, 'fr')).toBe(expected);
  });

  it('writes an Arabic date without the direction marks that would reorder it inside its left-to-right run', () => {
    const text = cell_text('due_date', '2026-12-14', (k) => translate_in('ar', k), 'ar');
    expect(text).toMatch(/^14\/12\/2026$/);
  });

  it.each([
    // The vat report heads its first two columns as the base and the rate.
    ['vat', 'net_cents', 'Base HT'],
    ['vat', 'tax_bp', 'Taux'],
    ['turnover', 'net_cents', 'HT'],
    ['products', 'quantity_milli', 'Quantité'],
    ['overdue', 'days_overdue', 'Jours de retard'],
  ] as const)('%s heads %s with %j', (kind, key, label) => {
    expect(header_label(kind, key, (k) => translate_in('fr', k))).toBe(label);
  });

  it('sums turnover under its net labels first, and other kinds only with the members they carry', () => {
    const turnover = Object.fromEntries(['net_cents', 'tax_cents', 'total_cents', 'invoiced_net_cents', 'invoiced_tax_cents', 'invoiced_total_cents', 'credited_net_cents', 'credited_tax_cents', 'credited_total_cents'].map((k) => [k, 0]));
    expect(summary_rows('turnover', turnover).slice(0, 4)).toEqual([
      ['commercial_net_cents', 'net_cents'],
      ['commercial_tax_cents', 'tax_cents'],
      ['commercial_total_cents', 'total_cents'],
      ['invoiced_net_cents', 'invoiced_net_cents'],
    ]);
    expect(summary_rows('receipts', { amount_cents: 10, total_cents: null })).toEqual([['amount_cents', 'amount_cents']]);
    expect(summary_rows('clients', { tax_cents: 1, balance_cents: 2, total_cents: 3 })).toEqual([
      ['total_cents', 'total_cents'],
      ['balance_cents', 'balance_cents'],
      ['tax_cents', 'tax_cents'],
    ]);
  });

  it('draws statuses as badges of their domain and never the identifier columns', () => {
    const h = shell_harness(() => null, []);
    render(
      h.wrap(
        <ReportResultsTable
          result={result('overdue', ['id', 'number', 'client', 'status'], [{ id: 'i1', number: 'FAC-1', client: 'Atlas', client_id: 'c1', status: 'overdue' }])}
          filtered={false}
          onReset={() => {}}
          onPage={() => {}}
        />,
      ),
    );
    expect([...document.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['Numéro', 'Client', 'État']);
    const badge = screen.getByText('En retard');
    expect(badge.className).toContain('ux-badge-danger');
    expect(badge.dataset.statusDomain).toBe('activity');
    expect(document.querySelector('tr[data-id="i1"] td[data-column="number"] bdi[dir="ltr"]')?.textContent).toBe('FAC-1');
  });

  it('writes the count in the language plural and the as-of date', () => {
    set_language('ar');
    const h = shell_harness(() => null, []);
    render(h.wrap(<ReportSummary result={{ ...result('receipts', ['amount_cents'], [{}, {}]), summary: { amount_cents: 150 } }} />));
    expect(document.querySelector('.reports-count')?.textContent).toContain('نتيجتان');
    expect(document.querySelector('.reports-count')?.textContent).toContain(translate('w4AsOf'));
  });
});

describe('texts of the reports area', () => {
  const SOURCES = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
  const { keys } = collect_keys(SOURCES);

  it('exist in French and in Arabic, the keys reached through tables included', () => {
    const indirect = [
      ...REPORT_KINDS.map(report_title_key),
      ...REPORT_GROUPS.map(([group]) => group),
      ...REPORT_KINDS.flatMap(report_note_keys),
      ...REPORT_KINDS.flatMap(status_options),
      ...['net_cents', 'tax_cents', 'total_cents', 'credited_cents', 'paid_cents', 'balance_cents', 'amount_cents', 'invoice_count', 'payment_count', 'category', 'operator'],
      ...['invoiced_net_cents', 'credited_total_cents', 'commercial_net_cents', 'commercial_tax_cents', 'commercial_total_cents'],
      ...['cash', 'card', 'cheque', 'transfer', 'wallet', 'other', 'invoice', 'paid', 'partial', 'credited', 'overdue', 'validated'],
      ...['number', 'date', 'due_date', 'client', 'method', 'reference', 'description', 'unit', 'listEmpty_reports', 'listNoResults_reports'],
      'uxResultCount_zero',
      'uxResultCount_two',
    ];
    expect(keys.has('w4PendingFilters')).toBe(true);
    const missing: string[] = [];
    for (const key of new Set([...keys.keys(), ...indirect])) {
      for (const [language, dictionary] of [['fr', dictionary_fr], ['ar', dictionary_ar]] as const) {
        if (!Object.hasOwn(dictionary, key)) missing.push(`${language}:${key}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it.each([
    ['w4ReportUnpaid', 'Impayés', 'الفواتير غير المدفوعة'],
    ['turnover', 'Chiffre d’affaires', 'رقم المعاملات'],
    ['w4PendingFilters', 'Filtres modifiés : cliquez sur Afficher le rapport pour actualiser. Les exports utilisent les filtres appliqués.', 'تم تعديل المرشحات: اضغط عرض التقرير للتحديث. التصدير يستخدم المرشحات المطبّقة.'],
    ['commercial_total_cents', 'CA net TTC', 'صافي المبيعات الإجمالي'],
    ['uxResultCount_few', '{{count}} résultats', '{{count}} نتائج'],
  ])('%s reads as written', (key, fr, ar) => {
    expect(dictionary_fr[key]).toBe(fr);
    expect(dictionary_ar[key]).toBe(ar);
  });
});
