// Typed amounts, rates and quantities become exact integers here; nothing passes through floating point.
const LIMIT = 10n ** 12n;

export type DecimalPlaces = 2 | 3;

function invalid(): Error {
  return new Error('INVALID_INPUT');
}

// Accepts digits with at most `places` decimals after "." or one ",", blanks at both ends;
// no sign, grouping, exponent or other digit script. Extra decimals are refused, never rounded.
export function parse_decimal(text: string, places: DecimalPlaces): number {
  if (typeof text !== 'string') throw invalid();
  const normalised = text.trim().replace(',', '.');
  const match = /^([0-9]+)(?:\.([0-9]+))?$/.exec(normalised);
  if (!match) throw invalid();
  const whole = match[1] ?? '';
  const fraction = match[2] ?? '';
  if (fraction.length > places) throw invalid();
  const value = BigInt(whole) * 10n ** BigInt(places) + BigInt(fraction.padEnd(places, '0') || '0');
  if (value > LIMIT) throw invalid();
  return Number(value);
}

export function is_decimal_in_range(
  value: string | number | null | undefined,
  places: DecimalPlaces,
  minimum = 0,
  maximum?: number,
): boolean {
  if (value === null || value === undefined) return true;
  const text = String(value);
  if (text === '') return true;
  let parsed: number;
  try {
    parsed = parse_decimal(text, places);
  } catch {
    return false;
  }
  return parsed >= minimum && (maximum === undefined || parsed <= maximum);
}

export type ExactInteger = number | bigint | string;

// Exact integer of a value that came from the back end as a number or as a text of digits;
// undefined when it is neither.
export function exact_integer(value: unknown): bigint | undefined {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number') return Number.isInteger(value) ? BigInt(value) : undefined;
  if (typeof value === 'string' && /^-?[0-9]+$/.test(value)) return BigInt(value);
  return undefined;
}

function split(value: bigint, scale: bigint): { sign: string; units: bigint; rest: bigint } {
  const negative = value < 0n;
  const a = negative ? -value : value;
  return { sign: negative ? '-' : '', units: a / scale, rest: a % scale };
}

export function format_fixed(value: number | bigint, places: number): string {
  const v = exact_integer(value);
  if (v === undefined) throw invalid();
  const { sign, units, rest } = split(v, 10n ** BigInt(places));
  return places > 0 ? `${sign}${units}.${rest.toString().padStart(places, '0')}` : `${sign}${units}`;
}

export function format_quantity_input(milli: number | bigint): string {
  return format_fixed(milli, 3).replace(/0+$/, '').replace(/\.$/, '').replace('.', ',');
}

export function default_line_quantity(remaining: unknown): string | undefined {
  if (typeof remaining !== 'number' || !Number.isSafeInteger(remaining) || remaining < 1) return undefined;
  return format_quantity_input(Math.min(remaining, 1000));
}

export { split as split_exact };
