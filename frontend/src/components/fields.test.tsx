import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { set_language } from '../i18n';
import { DateInput, FormField, NumberInput } from '.';

// The screens' own sources, read as text: every date, amount, quantity and count a user types
// goes through the shared fields, so that it reads left to right on every screen alike.
const PAGE_SOURCES = import.meta.glob<string>(['../pages/**/*.tsx', '!../pages/**/*.test.tsx'], { query: '?raw', import: 'default', eager: true });

// A raw <input ...> whose attributes make it a date, number or decimal field.
function raw_value_fields(source: string): string[] {
  const found: string[] = [];
  for (const match of source.matchAll(/<input\b([^>]*)>/g)) {
    const attributes = match[1] as string;
    if (/type="(date|number)"|inputMode="decimal"/.test(attributes)) found.push(match[0].replace(/\s+/g, ' ').slice(0, 80));
  }
  return found;
}

describe('date and number fields', () => {
  it('read left to right in Arabic, through the form field, keeping the value and the events', () => {
    set_language('ar');
    const on_date = vi.fn();
    render(
      <>
        <FormField id="when" label="date">
          <DateInput value="2026-12-16" min="2026-01-01" onChange={(event) => on_date(event.target.value)} />
        </FormField>
        <FormField id="amount" label="amount" error="bad">
          <NumberInput value="10000,00" className="own" onChange={() => {}} />
        </FormField>
        <NumberInput integer aria-label="days" value="30" onChange={() => {}} />
      </>,
    );
    const date = screen.getByLabelText('date') as HTMLInputElement;
    expect(document.documentElement.dir).toBe('rtl');
    expect([date.type, date.dir, date.id, date.min, date.value]).toEqual(['date', 'ltr', 'when', '2026-01-01', '2026-12-16']);
    expect(date.classList.contains('ux-date-input')).toBe(true);
    fireEvent.change(date, { target: { value: '2026-12-17' } });
    expect(on_date).toHaveBeenCalledWith('2026-12-17');

    const amount = screen.getByLabelText('amount') as HTMLInputElement;
    // Text, not the browser's number field: "10000,00" with a decimal comma must reach the parser as typed.
    expect([amount.type, amount.dir, amount.inputMode, amount.value]).toEqual(['text', 'ltr', 'decimal', '10000,00']);
    expect([...amount.classList]).toEqual(['ux-ltr-field', 'ux-number-input', 'own']);
    expect(amount.getAttribute('aria-invalid')).toBe('true');

    const days = screen.getByLabelText('days') as HTMLInputElement;
    expect([days.type, days.dir]).toEqual(['number', 'ltr']);
  });

  it('are the only date and number fields the screens draw', () => {
    // Guards the scan: the sources are there and hold the shared fields.
    const sources = Object.entries(PAGE_SOURCES);
    expect(sources.some(([, source]) => source.includes('<DateInput'))).toBe(true);
    expect(raw_value_fields('<input\n  type="date"\n  value={x} />')).toHaveLength(1);
    const raw = sources.flatMap(([file, source]) => raw_value_fields(source).map((field) => `${file}: ${field}`));
    expect(raw).toEqual([]);
  });
});
