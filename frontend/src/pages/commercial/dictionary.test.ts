import { describe, expect, it } from 'vitest';
import { dictionary_ar, dictionary_fr } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import { audit_action_label, due_label_key, payment_label_key, status_label_key } from './api';

const SOURCES = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });

// Keys reached through a status, a family or a method code rather than a literal at the call.
const STATUSES = ['draft', 'sent', 'accepted', 'refused', 'expired', 'converted', 'validated', 'partial', 'paid', 'overdue', 'credited', 'unpaid', 'other'];
const DUE = ['due_soon', 'upcoming', 'overdue', 'no_due', 'settled', 'not_applicable'];
const AUDIT = ['INVOICE_CREATED', 'CREDIT_DRAFT_UPDATED', 'QUOTATION_sent', 'QUOTATION_accepted', 'QUOTATION_refused', 'QUOTATION_expired', 'PDF_EXPORTED', 'X'];
const INDIRECT = [
  ...STATUSES.flatMap((s) => [status_label_key(s), payment_label_key(s)]),
  ...DUE.map(due_label_key),
  ...AUDIT.map(audit_action_label),
  ...['quotations', 'invoices', 'credits', 'payments'].flatMap((m) => [m, `listEmpty_${m}`, `listNoResults_${m}`]),
  ...['cash', 'transfer', 'cheque', 'card', 'wallet', 'other'],
  'daysLate_one',
  'daysLate_other',
];

describe('texts of the commercial pages', () => {
  const { keys } = collect_keys(SOURCES);

  it('exist in the French and in the Arabic dictionary', () => {
    expect(keys.has('amountRule')).toBe(true);
    const missing: string[] = [];
    for (const key of new Set([...keys.keys(), ...INDIRECT])) {
      for (const [language, dictionary] of [['fr', dictionary_fr], ['ar', dictionary_ar]] as const) {
        if (!Object.hasOwn(dictionary, key)) missing.push(`${language}:${key}`);
      }
    }
    expect(missing).toEqual([]);
  });

  it.each([
    ['dueSoon', 'Échéance sous 7 jours'],
    ['reverseBody', 'Cette annulation sera conservée dans l’historique avec votre motif.'],
    ['creditableLeft', 'Restant créditable'],
  ])('%s reads as written', (key, fr) => {
    expect(dictionary_fr[key]).toBe(fr);
  });
});
