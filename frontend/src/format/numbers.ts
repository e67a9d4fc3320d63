import { exact_integer, split_exact } from './decimal';

// Amounts and quantities: Latin digits grouped by the regional formatter, "," as decimal separator
// written here. Counts: the bare language's own digits (Arabic-Indic in Arabic).
export function amount_locale(language: string): string {
  return language === 'ar' ? 'ar-MA' : 'fr-MA';
}

const unit_formatters = new Map<string, Intl.NumberFormat>();
function format_units(units: bigint, language: string): string {
  const tag = amount_locale(language);
  let formatter = unit_formatters.get(tag);
  if (!formatter) {
    formatter = new Intl.NumberFormat(tag, { numberingSystem: 'latn', useGrouping: true, maximumFractionDigits: 0 });
    unit_formatters.set(tag, formatter);
  }
  // BigInt straight into the formatter: amounts above 2^53 cents stay exact.
  return formatter.format(units);
}

export function format_money(cents: unknown, language = 'fr'): string {
  const value = exact_integer(cents);
  if (value === undefined) return '—';
  const { sign, units, rest } = split_exact(value, 100n);
  return `${sign}${format_units(units, language)},${rest.toString().padStart(2, '0')} MAD`;
}

export function format_quantity(milli: unknown, language = 'fr'): string {
  const value = exact_integer(milli);
  if (value === undefined) return '—';
  const { sign, units, rest } = split_exact(value, 1000n);
  const fraction = rest.toString().padStart(3, '0').replace(/0+$/, '');
  return `${sign}${format_units(units, language)}${fraction ? `,${fraction}` : ''}`;
}

const count_formatters = new Map<string, Intl.NumberFormat>();
// Counts of the pager and of the document lists' result line, in the bare language's number format.
export function format_count(count: number | bigint, language: string): string {
  const tag = language === 'ar' ? 'ar' : 'fr';
  let formatter = count_formatters.get(tag);
  if (!formatter) {
    formatter = new Intl.NumberFormat(tag, { numberingSystem: tag === 'ar' ? 'arab' : 'latn', useGrouping: true });
    count_formatters.set(tag, formatter);
  }
  return formatter.format(count);
}
