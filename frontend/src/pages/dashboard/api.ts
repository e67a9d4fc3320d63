import { date_locale, format_date } from '../../format';

// The dashboard's operations and the checks of their replies.
export const DASHBOARD_OPERATIONS = {
  figures: 'dashboard',
  widgets: 'dashboard.widgets',
} as const;

export type Row = Readonly<Record<string, unknown>>;

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The figures of a "dashboard" reply, or null while there is none that reads as one.
export function read_figures(reply: unknown): Row | null {
  return is_object(reply) ? reply : null;
}

export const WIDGET_LISTS = ['recent_invoices', 'upcoming', 'overdue', 'recent_payments'] as const;
export type WidgetList = (typeof WIDGET_LISTS)[number];
export type Widgets = Readonly<Record<WidgetList, readonly Row[]>>;

// The four lists of a "dashboard.widgets" reply; a list the reply lacks is empty.
export function read_widgets(reply: unknown): Widgets | null {
  if (!is_object(reply)) return null;
  const lists = {} as Record<WidgetList, Row[]>;
  for (const name of WIDGET_LISTS) {
    const list = reply[name];
    lists[name] = Array.isArray(list) ? list.filter(is_object) : [];
  }
  return lists;
}

export function text_of(row: Row, key: string): string {
  const value = row[key];
  return typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '';
}

// A date in the medium style of the language, without the direction marks of the Arabic form: it
// is shown inside a left-to-right run, where those marks would put the day after the year.
export function shown_date(text: string, language: string): string {
  return format_date(text, date_locale(language)).replace(/[\u200e\u200f\u061c]/g, '');
}
