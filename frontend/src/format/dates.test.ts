import { describe, expect, it } from 'vitest';
import { format_date, format_date_time, format_list_date, is_valid_date } from './dates';

describe('is_valid_date', () => {
  it.each([
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2024-13-01', false],
    ['2024-04-31', false],
    ['2024-1-5', false],
    ['2024-00-10', false],
    ['1900-01-01', true],
    ['9999-12-31', true],
    ['0050-06-15', true], // two-digit years are not shifted into the 1900s
    [' 2024-01-15', false],
    ['2024-01-15T00:00', false],
    ['٢٠٢٤-٠١-١٥', false],
  ])('%j is %s', (text, valid) => {
    expect(is_valid_date(text)).toBe(valid);
  });
});

describe('format_list_date', () => {
  it('rearranges the digits in French and shows a dash for what is not a day', () => {
    expect(format_list_date('2024-01-15', 'fr')).toBe('15/01/2024');
    expect(format_list_date('2024-01-15', 'de')).toBe('15/01/2024');
    expect(format_list_date('2024-02-30', 'fr')).toBe('—');
    expect(format_list_date('', 'ar')).toBe('—');
    expect(format_list_date(null, 'fr')).toBe('—');
  });

  it('leaves no direction marks in Arabic and keeps Latin digits', () => {
    const text = format_list_date('2024-07-05', 'ar');
    expect(text).toBe('05/07/2024');
    expect(text).not.toMatch(/[\u200e\u200f\u061c]/);
    expect(text).toContain('2024');
    expect(text).not.toMatch(/[\u0660-\u0669]/);
  });
});

describe('format_date and format_date_time', () => {
  it('keep the calendar day and show a dash for what cannot be read', () => {
    expect(format_date('2024-01-15')).toContain('15');
    expect(format_date('2024-01-15')).toContain('2024');
    expect(format_date('2024-02-30')).toBe('—');
    expect(format_date(undefined)).toBe('—');
    expect(format_date_time('')).toBe('—');
    expect(format_date_time('yesterday')).toBe('—');
    expect(format_date_time('2024-01-15 25:00:00')).toBe('—');
    // A day past the month's end is not rolled over into the next month.
    expect(format_date_time('2024-02-30 10:00:00')).toBe('—');
    expect(format_date_time('2023-02-29T10:00:00+01:00')).toBe('—');
  });

  // The locale data of the platform (CLDR) gives these forms; Arabic separates with U+200F marks.
  it.each([
    ['fr-MA', '2024-01-15', '15 jan. 2024', '15 jan. 2024, 11:00'],
    ['ar-MA', '2024-01-15', '15\u200f/01\u200f/2024', '15\u200f/01\u200f/2024\u060c 11:00'],
  ])('in %s show the medium date and the short time', (tag, date, shown_date, shown_time) => {
    expect(format_date(date, tag)).toBe(shown_date);
    expect(format_date_time(`${date} 10:00:00`, tag)).toBe(shown_time);
  });

  it('read back-end timestamps as UTC and show Moroccan time', () => {
    // January: one hour ahead of UTC; during Ramadan 2024: equal to UTC.
    expect(format_date_time('2024-01-15 10:00:00')).toContain('11:00');
    expect(format_date_time('2024-03-20 10:00:00')).toContain('10:00');
    expect(format_date_time('2024-01-15T10:00:00+01:00')).toContain('10:00');
    expect(format_date_time('2024-01-15 10:00:00z')).toContain('11:00');
    expect(format_date_time('2024-01-15 10:00:00', 'ar-MA')).not.toMatch(/[\u0660-\u0669]/);
  });
});
