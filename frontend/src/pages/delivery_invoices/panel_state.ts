// The delivery-invoice panel's state and every change it goes through, as one reducer: the
// choices (ticked notes, dates, notes), what the back end answered (sources, preview, detail),
// the panel's alert and its pending confirmation.
import type { DeliveryInvoiceDetail, Preview, SourceRow } from './api';

export type Confirmation = 'close' | 'validate' | 'release';
export type ChoiceField = 'date' | 'due_date' | 'notes';

export interface PanelState {
  open: boolean;
  sources: SourceRow[] | null;
  // Chosen delivery ids, in the order of ticking.
  selection: string[];
  date: string;
  due_date: string;
  notes: string;
  preview: Preview | null;
  detail: DeliveryInvoiceDetail | null;
  // A load of the sources or of the detail is under way.
  loading: boolean;
  error: string | null;
  reason: string;
  confirmation: Confirmation | null;
  // Raised by the retry button: the panel reads again.
  reloads: number;
  // Raised by every change of the choices: a preview answered for older choices is dropped.
  choices: number;
}

export type PanelAction =
  | { type: 'open' }
  | { type: 'load_started' }
  | { type: 'load_ended' }
  | { type: 'sources_loaded'; rows: SourceRow[]; preselect: string | undefined }
  | { type: 'detail_loaded'; detail: DeliveryInvoiceDetail }
  | { type: 'toggle'; id: string; ticked: boolean }
  | { type: 'choice'; field: ChoiceField; value: string }
  | { type: 'previewed'; preview: Preview; asked: number }
  | { type: 'failed'; message: string }
  | { type: 'clear_error' }
  | { type: 'written'; detail: DeliveryInvoiceDetail }
  | { type: 'reason'; value: string }
  | { type: 'confirm'; confirmation: Confirmation | null }
  | { type: 'retry' }
  | { type: 'close' };

export function initial_panel_state(open: boolean, today: string): PanelState {
  return {
    open,
    sources: null,
    selection: [],
    date: today,
    due_date: '',
    notes: '',
    preview: null,
    detail: null,
    loading: false,
    error: null,
    reason: '',
    confirmation: null,
    reloads: 0,
    choices: 0,
  };
}

// A change of the choices drops the preview: a create always follows a preview of the current ones.
function changed_choices(state: PanelState, changes: Partial<PanelState>): PanelState {
  return { ...state, ...changes, preview: null, choices: state.choices + 1 };
}

export function panel_reducer(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case 'open':
      return { ...state, open: true };
    case 'load_started':
      return { ...state, loading: true, error: null };
    case 'load_ended':
      return { ...state, loading: false };
    case 'sources_loaded': {
      const { rows, preselect } = action;
      if (preselect !== undefined && rows.some((row) => row.id === preselect)) {
        return changed_choices(state, { sources: rows, selection: [preselect] });
      }
      // A note taken meanwhile by another invoice cannot stay ticked.
      const kept = state.selection.filter((id) => rows.some((row) => row.id === id));
      if (kept.length !== state.selection.length) return changed_choices(state, { sources: rows, selection: kept });
      return { ...state, sources: rows };
    }
    case 'detail_loaded':
      return { ...state, detail: action.detail };
    case 'toggle': {
      const { id, ticked } = action;
      const selection = ticked ? (state.selection.includes(id) ? state.selection : [...state.selection, id]) : state.selection.filter((chosen) => chosen !== id);
      return changed_choices(state, { selection });
    }
    case 'choice':
      return changed_choices(state, { [action.field]: action.value });
    case 'previewed':
      return action.asked === state.choices ? { ...state, preview: action.preview } : state;
    case 'failed':
      return { ...state, error: action.message };
    case 'clear_error':
      return { ...state, error: null };
    case 'written':
      return { ...state, detail: action.detail, confirmation: null, reason: '' };
    case 'reason':
      return { ...state, reason: action.value };
    case 'confirm':
      return { ...state, confirmation: action.confirmation };
    case 'retry':
      return { ...state, reloads: state.reloads + 1 };
    case 'close':
      return {
        ...state,
        open: false,
        selection: [],
        preview: null,
        confirmation: null,
        detail: null,
        sources: null,
        error: null,
        reason: '',
        choices: state.choices + 1,
      };
  }
}

// The arguments of a preview, and of the create that follows it.
export function preview_args(state: PanelState): Record<string, unknown> {
  const args: Record<string, unknown> = { delivery_ids: state.selection, date: state.date };
  if (state.due_date !== '') args.due_date = state.due_date;
  args.notes = state.notes;
  args.conditions = '';
  return args;
}

// The one order whose notes may be ticked now: that of the first ticked row in list order.
export function selected_order(sources: readonly SourceRow[], selection: readonly string[]): string | null {
  return sources.find((row) => selection.includes(row.id))?.order_id ?? null;
}
