// Dates travel as YYYY-MM-DD and timestamps as "YYYY-MM-DD HH:MM:SS" in UTC; they are shown in
// Moroccan time. Noon UTC keeps the calendar day the same in that zone.
const ZONE = 'Africa/Casablanca';
const MISSING = '—';

function noon_of(text: string): Date | undefined {
  const match = /^([0-9]{4})-([0-9]{2})-([0-9]{2})$/.exec(text);
  if (!match) return undefined;
  const date = new Date(0);
  date.setUTCFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  date.setUTCHours(12, 0, 0, 0);
  // A day that does not exist rolls over into another one and no longer writes back the same.
  return date.toISOString().slice(0, 10) === text ? date : undefined;
}

export function is_valid_date(text: unknown): boolean {
  return typeof text === 'string' && noon_of(text) !== undefined;
}

const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(tag: string, with_time: boolean): Intl.DateTimeFormat {
  const id = `${tag}|${with_time ? 't' : 'd'}`;
  let f = formatters.get(id);
  if (!f) {
    f = new Intl.DateTimeFormat(tag, {
      dateStyle: 'medium',
      ...(with_time ? { timeStyle: 'short' as const } : {}),
      timeZone: ZONE,
      calendar: 'gregory',
      numberingSystem: 'latn',
    });
    formatters.set(id, f);
  }
  return f;
}

export function date_locale(language: string): string {
  return language === 'ar' ? 'ar-MA' : 'fr-MA';
}

export function format_date(text: string | null | undefined, tag = 'fr-MA'): string {
  if (typeof text !== 'string' || text === '') return MISSING;
  const date = noon_of(text);
  return date ? formatter(tag, false).format(date) : MISSING;
}

// Only the ISO forms are read, so every engine reads the same texts the same way.
const DATE_TIME = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(?::[0-9]{2}(?:\.[0-9]{1,9})?)?(?:Z|[+-][0-9]{2}:[0-9]{2})$/;

export function format_date_time(text: string | null | undefined, tag = 'fr-MA'): string {
  if (typeof text !== 'string' || text === '') return MISSING;
  let value = text.replace(' ', 'T');
  const has_zone = /[Zz]/.test(value) || /[+-][0-9]{2}:[0-9]{2}$/.test(value);
  if (!has_zone) value += 'Z';
  value = value.replace(/z/g, 'Z');
  if (!DATE_TIME.test(value)) return MISSING;
  // Engines roll a day past the month's end over into the next month (2024-02-30 as 1 March); such a
  // text names no instant and shows the dash like any other unreadable one.
  if (!is_valid_date(value.slice(0, 10))) return MISSING;
  const instant = new Date(value);
  if (Number.isNaN(instant.getTime())) return MISSING;
  return formatter(tag, true).format(instant);
}

export function format_list_date(text: string | null | undefined, language: string): string {
  if (typeof text !== 'string' || !is_valid_date(text)) return MISSING;
  if (language === 'ar') return format_date(text, 'ar-MA').replace(/[\u200e\u200f\u061c]/g, '');
  return `${text.slice(8, 10)}/${text.slice(5, 7)}/${text.slice(0, 4)}`;
}
