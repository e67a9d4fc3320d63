// The operations of the commercial screens, the draft's text-to-number conversions and the
// labels derived from the documents' statuses. Numbers typed by the user stay texts until they are
// sent; they become exact integers through parse_decimal, never through floating point.
import { exact_integer, format_fixed, format_money, format_quantity_input, is_decimal_in_range, parse_decimal } from '../../format';
import type { Run } from '../../lib';

export type Row = Record<string, unknown>;

// An amount as shown. In Arabic it is isolated left to right, so "1.250,00 MAD" keeps its order
// beside Arabic words instead of reading "MAD 1.250,00".
export function money(cents: unknown, language: string): string {
  const text = format_money(cents, language);
  return language === 'ar' ? `\u2066${text}\u2069` : text;
}
export type Kind = 'quotation' | 'invoice' | 'credit';
export type Family = 'quotations' | 'invoices' | 'credits';

export const OPERATIONS = {
  list: 'documents.list',
  records: 'records.list',
  taxes: 'tax.list',
  defaults: 'commercial.defaults',
  detail: 'documents.detail',
  save: 'documents.save',
  preview: 'documents.preview',
  transition: 'quotations.transition',
  convert: 'quotations.convert',
  validate_invoice: 'invoices.validate',
  validate_credit: 'credits.validate',
  render: 'documents.render',
  credit_prepare: 'credits.prepare',
  credit_preview: 'credits.preview',
  credit_save: 'credits.save',
  payments: 'payments.index',
  payable: 'payments.invoices',
  methods: 'payment_methods.list',
  record_payment: 'payments.record',
  reverse_payment: 'payments.reverse',
  invoice_index: 'invoices.index',
  receivables: 'receivables',
  reports: 'reports',
} as const;

// Delay after the last change of the draft's lines before their totals are asked for.
export const DRAFT_PREVIEW_DELAY_MS = 280;
// Same for the quantities of a credit note.
export const CREDIT_PREVIEW_DELAY_MS = 250;
export const TEXT_LIMIT = 2000;

export function kind_of_page(page: string): Kind {
  return page === 'quotations' ? 'quotation' : page === 'credits' ? 'credit' : 'invoice';
}

export function family_of_kind(kind: unknown): Family {
  return kind === 'quotation' ? 'quotations' : kind === 'credit' ? 'credits' : 'invoices';
}

export function is_row(value: unknown): value is Row {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function rows_of(value: unknown): Row[] {
  return Array.isArray(value) ? value.filter(is_row) : [];
}

export function text_of(row: Row | null | undefined, key: string): string {
  const value = row?.[key];
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

// An integer member, exact; null when it is missing or not an integer.
export function int_of(row: Row | null | undefined, key: string): bigint | null {
  return exact_integer(row?.[key]) ?? null;
}

export interface DraftLine {
  item_id: string | null;
  description: string;
  quantity_milli: string;
  unit: string;
  price_cents: string;
  discount_bp: string;
  tax_bp: string;
  [member: string]: unknown;
}

export interface Draft {
  kind: Kind;
  client_id: string;
  date: string;
  due_date: string;
  notes: string;
  conditions: string;
  lines: DraftLine[];
  [member: string]: unknown;
}

export function empty_document_line(tax_bp: number | bigint = 2000): DraftLine {
  return { item_id: null, description: '', quantity_milli: '1', unit: 'u', price_cents: '0.00', discount_bp: '0.00', tax_bp: format_fixed(tax_bp, 2) };
}

// Calendar arithmetic on "YYYY-MM-DD" texts, in whole days, independent of the machine's zone.
export function add_days(date: string, days: number): string {
  const [y, m, d] = date.split('-').map((part) => Number.parseInt(part, 10));
  const moment = new Date(Date.UTC(y ?? 1970, (m ?? 1) - 1, d ?? 1) + days * 86_400_000);
  return moment.toISOString().slice(0, 10);
}

export function defaults_number(defaults: Row | null, key: string, fallback: number): number {
  const value = defaults?.[key];
  return typeof value === 'number' && Number.isSafeInteger(value) ? value : fallback;
}

export function new_draft(kind: Kind, defaults: Row | null, today: string): Draft {
  return {
    kind,
    client_id: '',
    date: today,
    due_date: add_days(today, defaults_number(defaults, 'due_days', 30)),
    notes: text_of(defaults, 'notes'),
    conditions: text_of(defaults, 'conditions'),
    lines: [empty_document_line(defaults_number(defaults, 'tax_bp', 2000))],
  };
}

function fixed_text(value: unknown, places: number): string {
  const exact = exact_integer(value);
  return exact === undefined ? '' : format_fixed(exact, places);
}

// A stored draft as the form's texts; every other member is carried back unchanged.
export function draft_of_detail(detail: Row): Draft {
  const document = is_row(detail.document) ? detail.document : {};
  const lines = rows_of(detail.lines).map((line) => {
    const quantity = exact_integer(line.quantity_milli);
    return {
      ...line,
      item_id: typeof line.item_id === 'string' && line.item_id !== '' ? line.item_id : null,
      description: text_of(line, 'description'),
      unit: text_of(line, 'unit'),
      quantity_milli: quantity === undefined ? '' : format_quantity_input(quantity),
      price_cents: fixed_text(line.price_cents, 2),
      discount_bp: fixed_text(line.discount_bp, 2),
      tax_bp: fixed_text(line.tax_bp, 2),
    };
  });
  return {
    ...document,
    kind: (document.kind === 'quotation' || document.kind === 'credit' ? document.kind : 'invoice') as Kind,
    client_id: text_of(document, 'client_id'),
    date: text_of(document, 'date'),
    due_date: text_of(document, 'due_date'),
    notes: text_of(document, 'notes'),
    conditions: text_of(document, 'conditions'),
    lines: lines.length > 0 ? lines : [empty_document_line()],
  };
}

export type LineField = 'quantity_milli' | 'price_cents' | 'discount_bp';

// The fields of a line that fail their check while typing; an empty text is left to the required mark.
export function line_field_errors(line: DraftLine): LineField[] {
  const failing: LineField[] = [];
  if (!is_decimal_in_range(line.quantity_milli, 3, 1)) failing.push('quantity_milli');
  if (!is_decimal_in_range(line.price_cents, 2, 0)) failing.push('price_cents');
  if (!is_decimal_in_range(line.discount_bp, 2, 0, 10_000)) failing.push('discount_bp');
  return failing;
}

// The line as the back end takes it; throws when a number does not parse.
export function convert_line(line: DraftLine): Row {
  return {
    ...line,
    quantity_milli: parse_decimal(line.quantity_milli, 3),
    price_cents: parse_decimal(line.price_cents, 2),
    discount_bp: parse_decimal(line.discount_bp, 2),
    tax_bp: parse_decimal(line.tax_bp, 2),
  };
}

// The converted line when it can be priced: description and unit present, a positive quantity and
// every number parsing; null otherwise.
export function previewable_line(line: DraftLine): Row | null {
  if (line.description.trim() === '' || line.unit.trim() === '') return null;
  try {
    const converted = convert_line(line);
    return (converted.quantity_milli as number) > 0 ? converted : null;
  } catch {
    return null;
  }
}

export function save_payload(draft: Draft, page_kind: Kind): Row {
  return {
    ...draft,
    kind: draft.kind || page_kind,
    due_date: draft.due_date === '' ? null : draft.due_date,
    lines: draft.lines.map(convert_line),
  };
}

// Amount typed in MAD as cents, when it is a positive amount not above the limit; null otherwise.
// What is wrong with a typed payment amount, as the key of its message: a text that does not read
// as an amount (blanks or separators inside, too many decimals) is told so, apart from an amount
// that reads but is not above zero or exceeds the balance. Null for an empty or good amount.
export function amount_problem(text: string, limit: bigint | null): 'amountFormat' | 'amountRule' | null {
  if (text.trim() === '') return null;
  try {
    parse_decimal(text, 2);
  } catch {
    return 'amountFormat';
  }
  return amount_within(text, limit) === null ? 'amountRule' : null;
}

export function amount_within(text: string, limit: bigint | null): number | null {
  if (text.trim() === '') return null;
  let cents: number;
  try {
    cents = parse_decimal(text, 2);
  } catch {
    return null;
  }
  if (cents <= 0) return null;
  if (limit !== null && BigInt(cents) > limit) return null;
  return cents;
}

export const DUE_STATUSES = ['due_soon', 'overdue', 'upcoming', 'no_due', 'settled', 'not_applicable'] as const;

const DUE_LABELS: Readonly<Record<string, string>> = {
  due_soon: 'dueSoon',
  upcoming: 'dueUpcoming',
  overdue: 'dueOverdue',
  no_due: 'dueNone',
  settled: 'dueSettled',
};

export function due_label_key(due_status: unknown): string {
  return (typeof due_status === 'string' && DUE_LABELS[due_status]) || 'notApplicable';
}

export function due_tone(due_status: unknown): 'danger' | 'warning' | 'neutral' {
  return due_status === 'overdue' ? 'danger' : due_status === 'due_soon' ? 'warning' : 'neutral';
}

const PAYMENT_LABELS: Readonly<Record<string, string>> = {
  unpaid: 'paymentUnpaid',
  partial: 'partial',
  paid: 'paid',
  credited: 'credited',
  draft: 'draft',
};

export function payment_label_key(payment_status: unknown): string {
  return (typeof payment_status === 'string' && PAYMENT_LABELS[payment_status]) || 'notApplicable';
}

const DISPLAY_LABELS: Readonly<Record<string, string>> = {
  draft: 'draft',
  sent: 'sent',
  accepted: 'accepted',
  refused: 'refused',
  expired: 'expired',
  converted: 'converted',
  validated: 'validated',
  partial: 'partial',
  paid: 'paid',
  overdue: 'overdue',
  credited: 'credited',
};

export function status_label_key(status: unknown): string {
  return (typeof status === 'string' && DISPLAY_LABELS[status]) || 'notApplicable';
}

const AUDIT_LABELS: Readonly<Record<string, string>> = {
  INVOICE_CREATED: 'auditInvoiceCreated',
  INVOICE_DRAFT_UPDATED: 'auditDraftUpdated',
  INVOICE_VALIDATED: 'auditInvoiceValidated',
  INVOICE_FROM_QUOTATION: 'auditFromQuotation',
  CREDIT_CREATED: 'auditCreditCreated',
  CREDIT_UPDATED: 'auditCreditUpdated',
  CREDIT_VALIDATED: 'auditCreditValidated',
  PAYMENT_RECORDED: 'auditPaymentRecorded',
  PAYMENT_REVERSED: 'auditPaymentReversed',
  INVOICE_PAYMENT: 'auditInvoicePayment',
  INVOICE_CREDITED: 'auditInvoiceCredited',
  INVOICE_PAYMENT_REVERSED: 'auditInvoicePaymentReversed',
  CREDIT_DRAFT_UPDATED: 'auditCreditDraftUpdated',
  DOCUMENT_SAVED: 'auditDocumentSaved',
  DOCUMENT_COPIED: 'auditDocumentCopied',
  // The quotation's own steps and the PDF export have their own words rather than the generic one.
  QUOTATION_sent: 'auditQuotationSent',
  QUOTATION_accepted: 'auditQuotationAccepted',
  QUOTATION_refused: 'auditQuotationRefused',
  QUOTATION_expired: 'auditQuotationExpired',
  QUOTATION_converted: 'auditQuotationConverted',
  PDF_EXPORTED: 'auditPdfExported',
};

export function audit_action_label(action: unknown): string {
  return (typeof action === 'string' && AUDIT_LABELS[action]) || 'auditDocumentUpdated';
}

// The reason kept in an audit entry's context, when the context is a JSON object holding one.
export function audit_reason(context: unknown): string {
  if (typeof context !== 'string' || context === '') return '';
  try {
    const parsed: unknown = JSON.parse(context);
    return is_row(parsed) && typeof parsed.reason === 'string' ? parsed.reason : '';
  } catch {
    return '';
  }
}

// Typed calls over the shell's request function; their failures are shown by it.
export function fetch_document(run: Run, id: string): Promise<Row> {
  return run<Row>(OPERATIONS.detail, { id });
}

export function save_document(run: Run, payload: Row): Promise<Row> {
  return run<Row>(OPERATIONS.save, payload);
}

export function save_credit(run: Run, args: Row): Promise<Row> {
  return run<Row>(OPERATIONS.credit_save, args);
}

export function render_document(run: Run, id: string, language: string): Promise<unknown> {
  return run<unknown>(OPERATIONS.render, { id, language });
}

export function record_payment(run: Run, args: Row): Promise<unknown> {
  return run(OPERATIONS.record_payment, args);
}

export function reverse_payment(run: Run, payment_id: string, reason: string): Promise<unknown> {
  return run(OPERATIONS.reverse_payment, { payment_id, reason });
}
