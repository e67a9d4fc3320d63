import { describe, expect, it } from 'vitest';
import { format_count, format_money, format_quantity } from './numbers';

describe('format_money', () => {
  it.each([
    [123456789, '1.234.567,89 MAD'],
    [5, '0,05 MAD'],
    [100, '1,00 MAD'],
    [0, '0,00 MAD'],
    [-150000, '-1.500,00 MAD'],
    [-5, '-0,05 MAD'],
    [100000000000000, '1.000.000.000.000,00 MAD'],
  ])('%d cents give %s in both languages', (cents, expected) => {
    expect(format_money(cents, 'fr')).toBe(expected);
    expect(format_money(cents, 'ar')).toBe(expected);
  });

  it('formats texts of digits like the same number and stays exact above 2^53 cents', () => {
    expect(format_money('123456789')).toBe(format_money(123456789));
    expect(format_money('-150000', 'ar')).toBe('-1.500,00 MAD');
    // 2^53 + 1 cents: a floating-point detour would print ...992 instead of ...993.
    expect(format_money('9007199254740993')).toBe('90.071.992.547.409,93 MAD');
    expect(format_money(9007199254740993n)).toBe('90.071.992.547.409,93 MAD');
    expect(format_money('-92233720368547758', 'fr')).toBe('-922.337.203.685.477,58 MAD');
  });

  it('shows a dash for what is not an integer', () => {
    for (const value of [1.5, '1,5', '12a', '', null, undefined, Number.NaN, {}]) expect(format_money(value)).toBe('—');
  });
});

describe('format_quantity', () => {
  it.each([
    [1500, '1,5'],
    [1000, '1'],
    [250, '0,25'],
    [5, '0,005'],
    [1234567, '1.234,567'],
    [2000000, '2.000'],
    [-1500, '-1,5'],
    [0, '0'],
  ])('%d thousandths give %s', (milli, expected) => {
    expect(format_quantity(milli, 'fr')).toBe(expected);
    expect(format_quantity(String(milli), 'ar')).toBe(expected);
  });
});

describe('format_count', () => {
  it('writes Latin digits in French and Arabic-Indic digits in Arabic', () => {
    expect(format_count(57, 'fr')).toBe('57');
    expect(format_count(57, 'ar')).toBe('٥٧');
    expect(format_count(1234, 'ar')).toMatch(/^١.٢٣٤$/);
    expect(format_count(1234, 'fr')).toMatch(/^1\D234$/);
  });
});
