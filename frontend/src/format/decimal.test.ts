import { describe, expect, it } from 'vitest';
import { default_line_quantity, format_fixed, format_quantity_input, is_decimal_in_range, parse_decimal } from './decimal';

describe('parse_decimal', () => {
  it.each([
    ['12,5', 2, 1250],
    [' \t0,05\u00a0\n', 2, 5],
    ['007', 2, 700],
    ['1234,50', 2, 123450],
    ['1234.50', 2, 123450],
    ['10000000000', 2, 1e12],
    ['0,001', 3, 1],
    ['1000000000', 3, 1e12],
    ['1,5', 3, 1500],
    ['0', 2, 0],
  ] as const)('reads %j with %i places as %d', (text, places, expected) => {
    expect(parse_decimal(text, places)).toBe(expected);
  });

  it.each([
    ['12,345', 2], // extra decimals are refused, not rounded
    ['0,001', 2],
    ['10000000000,01', 2], // one cent above the limit
    ['1000000000,001', 3],
    ['99999999999999999999999', 2], // far above: no precision loss turns it into an accepted value
    ['1.000,5', 2],
    ['1 000', 2],
    ['12.', 2],
    ['.5', 2],
    ['-5', 2],
    ['+5', 2],
    ['1e3', 2],
    ['١٢', 2], // Arabic-Indic digits
    ['１２', 2], // full-width digits
    ['', 2],
    ['   ', 2],
    ['12,5,0', 2],
    ['0x10', 2],
  ] as const)('refuses %j with %i places', (text, places) => {
    expect(() => parse_decimal(text, places)).toThrowError('INVALID_INPUT');
  });
});

describe('is_decimal_in_range', () => {
  it('accepts what is empty or missing and checks the bounds of the rest', () => {
    expect(is_decimal_in_range('', 2)).toBe(true);
    expect(is_decimal_in_range(undefined, 2)).toBe(true);
    expect(is_decimal_in_range(null, 2)).toBe(true);
    expect(is_decimal_in_range('100', 2, 0, 10000)).toBe(true);
    expect(is_decimal_in_range('100,01', 2, 0, 10000)).toBe(false);
    expect(is_decimal_in_range('0', 3, 1)).toBe(false);
    expect(is_decimal_in_range('1 000', 2)).toBe(false);
    expect(is_decimal_in_range('10000000000', 2)).toBe(true);
  });
});

describe('fixed-point texts', () => {
  it.each([
    [2000, 2, '20.00'],
    [123456, 2, '1234.56'],
    [5, 2, '0.05'],
    [-5, 2, '-0.05'],
    [-123456, 2, '-1234.56'],
    [0, 3, '0.000'],
    [9007199254740993n, 2, '90071992547409.93'],
  ] as const)('format_fixed(%s, %i) = %s', (value, places, expected) => {
    expect(format_fixed(value, places)).toBe(expected);
  });

  it.each([
    [1500, '1,5'],
    [1000, '1'],
    [250, '0,25'],
    [1001, '1,001'],
    [0, '0'],
    [1234567, '1234,567'],
    [10000, '10'],
  ])('format_quantity_input(%i) = %s', (milli, expected) => {
    expect(format_quantity_input(milli)).toBe(expected);
  });

  it('offers one unit, or what remains when less', () => {
    expect(default_line_quantity(250)).toBe('0,25');
    expect(default_line_quantity(5000)).toBe('1');
    expect(default_line_quantity(1)).toBe('0,001');
    expect(default_line_quantity(Number.MAX_SAFE_INTEGER)).toBe('1');
    for (const nothing of [0, -1, 1.5, Number.MAX_SAFE_INTEGER + 1, Number.NaN, '1000', null]) {
      expect(default_line_quantity(nothing)).toBeUndefined();
    }
  });
});
