// The delivery-note editor's state and every change it goes through, as one reducer: the form (order,
// date, notes, the quantities as typed), the order search of a new note, the order's deliverable
// lines and context, and the editor's alerts.
import { default_line_quantity, format_quantity_input } from '../../format';
import { today_local } from '../../lib';
import type { DeliverableOrder, DeliveryDetailResult, OrderContext, OrderDeliverySources } from './api';

export type Quantities = Record<string, string>;

export interface FormValues {
  order: string;
  date: string;
  notes: string;
  quantities: Quantities;
}

export interface EditorState extends FormValues {
  // The form as it was opened, to tell whether anything changed.
  start: FormValues;
  sources: OrderDeliverySources | null;
  sources_loading: boolean;
  context: OrderContext | null;
  context_failed: boolean;
  search: string;
  page: number;
  rows: DeliverableOrder[];
  total: number;
  search_loading: boolean;
  search_loaded: boolean;
  invalid: boolean;
  stale: boolean;
  error: unknown;
  // Raised by the retry button: the editor reads again.
  reload: number;
}

export type EditorAction =
  | { type: 'search_started' }
  | { type: 'search_loaded'; rows: DeliverableOrder[]; total: number }
  | { type: 'search_failed'; failure: unknown }
  | { type: 'sources_started' }
  | { type: 'sources_loaded'; sources: OrderDeliverySources }
  | { type: 'sources_failed'; failure: unknown }
  // Read again after a refused save: replaces the shown lines only while they are the same order's.
  | { type: 'sources_refreshed'; sources: OrderDeliverySources }
  | { type: 'context_loaded'; context: OrderContext }
  | { type: 'context_failed' }
  | { type: 'search'; text: string }
  | { type: 'page'; page: number }
  | { type: 'choose_order'; id: string }
  | { type: 'toggle'; order_line_id: string; remaining: number; ticked: boolean }
  | { type: 'quantity'; order_line_id: string; text: string }
  | { type: 'field'; field: 'date' | 'notes'; value: string }
  | { type: 'save_started' }
  | { type: 'invalid' }
  | { type: 'failed'; failure: unknown; stale?: boolean }
  | { type: 'retry' };

export function starting_values(existing: DeliveryDetailResult | null, initial_order: string | null): FormValues {
  const quantities: Quantities = {};
  for (const line of existing?.lines ?? []) quantities[line.order_line_id] = format_quantity_input(line.quantity_milli);
  return {
    order: existing?.delivery.order_id ?? initial_order ?? '',
    date: existing?.delivery.date ?? today_local(),
    notes: existing?.delivery.notes ?? '',
    quantities,
  };
}

export function initial_editor_state(existing: DeliveryDetailResult | null, initial_order: string | null): EditorState {
  const start = starting_values(existing, initial_order);
  return {
    ...start,
    start,
    sources: null,
    sources_loading: false,
    context: null,
    context_failed: false,
    search: '',
    page: 1,
    rows: [],
    total: 0,
    search_loading: false,
    search_loaded: false,
    invalid: false,
    stale: false,
    error: null,
    reload: 0,
  };
}

// Compared as JSON with the entries in a fixed order, so ticking and unticking a line back is clean.
export function form_text(values: FormValues): string {
  const quantities = Object.entries(values.quantities).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify({ order: values.order, date: values.date, notes: values.notes, quantities });
}

export function form_dirty(state: EditorState): boolean {
  return form_text(state) !== form_text(state.start);
}

export function editor_reducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case 'search_started':
      return { ...state, search_loading: true };
    case 'search_loaded':
      // The shown rows stay until the next ones arrive.
      return { ...state, rows: action.rows, total: action.total, search_loading: false, search_loaded: true };
    case 'search_failed':
      return { ...state, search_loading: false, error: action.failure ?? 'error' };
    case 'sources_started':
      return { ...state, sources: null, context: null, context_failed: false, sources_loading: state.order !== '' };
    case 'sources_loaded':
      return { ...state, sources: action.sources, sources_loading: false };
    case 'sources_failed':
      return { ...state, sources_loading: false, error: action.failure ?? 'error' };
    case 'sources_refreshed': {
      const shown = state.sources;
      return shown && shown.order.id === action.sources.order.id ? { ...state, sources: action.sources } : state;
    }
    case 'context_loaded':
      return { ...state, context: action.context };
    case 'context_failed':
      return { ...state, context_failed: true };
    case 'search':
      return { ...state, search: action.text, page: 1 };
    case 'page':
      return { ...state, page: Math.max(1, action.page) };
    case 'choose_order':
      return { ...state, order: action.id, quantities: {}, invalid: false };
    case 'toggle': {
      const next = { ...state.quantities };
      if (action.ticked) delete next[action.order_line_id];
      else {
        const initial = default_line_quantity(action.remaining);
        if (initial === undefined) return state;
        next[action.order_line_id] = initial;
      }
      return { ...state, quantities: next };
    }
    case 'quantity':
      return { ...state, quantities: { ...state.quantities, [action.order_line_id]: action.text } };
    case 'field':
      return { ...state, [action.field]: action.value };
    case 'save_started':
      return { ...state, invalid: false, error: null };
    case 'invalid':
      return { ...state, invalid: true };
    case 'failed':
      return { ...state, error: action.failure ?? 'error', stale: state.stale || action.stale === true };
    case 'retry':
      return { ...state, reload: state.reload + 1 };
  }
}
