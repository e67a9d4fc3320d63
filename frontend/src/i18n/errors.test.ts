import { describe, expect, it } from 'vitest';
import { error_code_of, error_message_of, error_message_table } from './errors';
import { set_language } from './language';

describe('error messages', () => {
  it('hold exactly the table entries', () => {
    expect(Object.keys(error_message_table)).toHaveLength(84);
  });

  it('read the code out of any failure', () => {
    expect(error_code_of('OVERPAYMENT')).toBe('OVERPAYMENT');
    expect(error_code_of(new Error('INVALID_INPUT'))).toBe('INVALID_INPUT');
    expect(error_code_of({ code: 'FORBIDDEN' })).toBe('FORBIDDEN');
    expect(error_code_of({ code: 42 })).toBeUndefined();
    expect(error_code_of(Object.assign(new Error('INVALID_INPUT'), { code: 7 }))).toBeUndefined();
    expect(error_code_of(null)).toBeUndefined();
    expect(error_code_of(42)).toBeUndefined();
  });

  it('answer the sentence of the current language, French for any other', () => {
    set_language('fr');
    expect(error_message_of('OVERPAYMENT')).toBe('Le paiement dépasse le solde de la facture.');
    expect(error_message_of(new Error('INVALID_INPUT'))).toBe('Vérifiez les champs et les montants saisis.');
    set_language('ar');
    expect(error_message_of('OVERPAYMENT')).toBe('الدفعة تتجاوز رصيد الفاتورة.');
    set_language('es');
    expect(error_message_of('OVERPAYMENT')).toBe('Le paiement dépasse le solde de la facture.');
  });

  it.each([
    ['STORAGE_ERROR'],
    ['NOT_FOUND'],
    ['UNAUTHORIZED'],
    ['overpayment'],
    [''],
    ['toString'],
    ['__proto__'],
    [{ code: 42 }],
    [{ code: 'overpayment' }],
    [undefined],
    [null],
    [Symbol('x')],
    ['Password must be at least 10 characters'],
  ])('falls back to the generic text for %s', (failure) => {
    set_language('fr');
    expect(error_message_of(failure)).toBe('Opération impossible');
    set_language('ar');
    expect(error_message_of(failure)).toBe('تعذر تنفيذ العملية');
  });

  it('names no platform', () => {
    for (const [fr, ar] of Object.values(error_message_table)) {
      expect(`${fr} ${ar}`).not.toMatch(/Windows|WebView|Edge/);
    }
  });
});
