// The draft editor of quotations and invoices, with the totals of each line and of the whole draft
// asked for a short while after the user stops typing.
import { useMemo, useRef, useState, type FormEvent } from 'react';
import { ConfirmDialog, DateInput, FormField, NumberInput, SearchableSelect, UxButton } from '../../components';
import { format_fixed } from '../../format';
import { useTranslation } from '../../i18n';
import { use_form_errors, use_operation_data, use_shell, use_submit } from '../../lib';
import {
  DRAFT_PREVIEW_DELAY_MS,
  empty_document_line,
  line_field_errors,
  money,
  OPERATIONS,
  previewable_line,
  rows_of,
  save_document,
  save_payload,
  TEXT_LIMIT,
  text_of,
  type Draft,
  type DraftLine,
  type Kind,
  type Row,
} from './api';
import { TotalsPanel } from './LiveTotals';
import { use_delayed_preview } from './use_delayed_preview';

export interface DocumentFormProps {
  initial: Draft;
  pageKind: Kind;
  defaultTax: number;
  onSaved: (detail: Row) => void;
  onBack: () => void;
  onDirty: (dirty: boolean) => void;
}

const CLIENTS = { entity: 'clients' };
const ITEMS = { entity: 'catalog_items' };
const NO_ARGS = {};

const is_active = (row: Row) => row.active === undefined || row.active === 1 || row.active === true;

export function DocumentForm({ initial, pageKind, defaultTax, onSaved, onBack, onDirty }: DocumentFormProps) {
  const { t } = useTranslation();
  const { run, notify, can } = use_shell();
  const errors = use_form_errors();
  const [draft, set_draft] = useState<Draft>(initial);
  const [changed, set_changed] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();
  const [removing, set_removing] = useState<number | null>(null);
  const form = useRef<HTMLFormElement>(null);
  const clients = use_operation_data<unknown>(can('clients.view') ? OPERATIONS.records : '', CLIENTS);
  const items = use_operation_data<unknown>(can('catalog.view') ? OPERATIONS.records : '', ITEMS);
  const taxes = use_operation_data<unknown>(OPERATIONS.taxes, NO_ARGS);
  const kind = draft.kind || pageKind;

  const mark = () => {
    if (!changed) {
      set_changed(true);
      onDirty(true);
    }
  };
  const change = (name: string, value: unknown) => {
    set_draft((d) => ({ ...d, [name]: value }));
    errors.clear(name);
    mark();
  };
  const change_line = (index: number, changes: Partial<DraftLine>) => {
    set_draft((d) => ({ ...d, lines: d.lines.map((line, i) => (i === index ? { ...line, ...changes } : line)) }));
    mark();
  };

  const converted = draft.lines.map(previewable_line);
  const all_ready = converted.every((line) => line !== null);
  const totals = use_delayed_preview(OPERATIONS.preview, all_ready ? { kind, lines: converted } : null, DRAFT_PREVIEW_DELAY_MS);
  const failing = draft.lines.some((line) => line_field_errors(line).length > 0);

  const client_options = useMemo(() => {
    const rows = rows_of(clients).filter((row) => is_active(row) || text_of(row, 'id') === draft.client_id);
    return rows.map((row) => ({ value: text_of(row, 'id'), label: `\u2066${text_of(row, 'code')}\u2069 · ${text_of(row, 'name')}` }));
  }, [clients, draft.client_id]);
  const item_rows = rows_of(items);
  const tax_rows = rows_of(taxes);

  const choose_item = (index: number, id: string) => {
    if (id === '') {
      change_line(index, { item_id: null });
      return;
    }
    const item = item_rows.find((row) => text_of(row, 'id') === id);
    if (!item) return;
    const fixed = (member: string) => (typeof item[member] === 'number' ? format_fixed(item[member] as number, 2) : '0.00');
    change_line(index, {
      item_id: id,
      description: text_of(item, 'description') || text_of(item, 'name'),
      unit: text_of(item, 'unit') || 'u',
      price_cents: fixed('price_cents'),
      tax_bp: fixed('tax_bp'),
      discount_bp: fixed('discount_bp'),
    });
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || failing) return;
    let payload: Row;
    try {
      payload = save_payload({ ...draft, kind }, pageKind);
    } catch {
      return;
    }
    await submit_once(async () => {
      try {
        const reply = await save_document(run, payload);
        set_changed(false);
        onDirty(false);
        notify(t(pageKind === 'quotation' ? 'quotationSaved' : 'invoiceSaved'), 'success');
        onSaved(reply);
      } catch (failure) {
        errors.failure(failure, form.current);
      }
    });
  };

  return (
    <form ref={form} className="panel commercial-document-form" onSubmit={submit} onInvalid={errors.invalid}>
      <div className="ux-actions">
        <UxButton onClick={onBack} disabled={busy}>
          {t('back')}
        </UxButton>
      </div>
      {errors.alert}
      <fieldset disabled={busy}>
        <SearchableSelect
          id="client_id"
          label={t('client')}
          required
          disabled={Boolean(draft.source_devis_id)}
          value={draft.client_id}
          options={client_options}
          error={errors.errors.client_id}
          onChange={(value) => change('client_id', value)}
        />
        <FormField id="date" label={t('date')} required error={errors.errors.date}>
          <DateInput value={draft.date} onChange={(event) => change('date', event.target.value)} />
        </FormField>
        <FormField id="due_date" label={t('due_date')} error={errors.errors.due_date}>
          <DateInput min={draft.date || undefined} value={draft.due_date} onChange={(event) => change('due_date', event.target.value)} />
        </FormField>
        {draft.lines.map((line, index) => (
          <LineEditor
            key={index}
            index={index}
            line={line}
            kind={kind}
            items={item_rows}
            taxes={tax_rows}
            canRemove={draft.lines.length > 1}
            onChange={(changes) => change_line(index, changes)}
            onItem={(id) => choose_item(index, id)}
            onRemove={() => set_removing(index)}
          />
        ))}
        <UxButton
          data-action="add-line"
          onClick={() => {
            set_draft((d) => ({ ...d, lines: [...d.lines, empty_document_line(defaultTax)] }));
            mark();
          }}
        >
          {t('addLine')}
        </UxButton>
        <FormField id="notes" label={t('notes')}>
          <textarea maxLength={TEXT_LIMIT} value={draft.notes} onChange={(event) => change('notes', event.target.value)} />
        </FormField>
        <FormField id="conditions" label={t('conditions')}>
          <textarea maxLength={TEXT_LIMIT} value={draft.conditions} onChange={(event) => change('conditions', event.target.value)} />
        </FormField>
      </fieldset>
      <TotalsPanel value={totals} empty={t('totalsPending')} />
      <div className="ux-form-actions">
        <UxButton type="submit" variant="primary" busy={busy} disabled={failing}>
          {busy ? t('uxSaving') : t('save')}
        </UxButton>
      </div>
      <ConfirmDialog
        open={removing !== null}
        danger
        title={t('removeLineTitle')}
        description={t('removeLineBody')}
        confirmLabel={t('remove')}
        onClose={() => set_removing(null)}
        onConfirm={() => {
          const index = removing;
          set_removing(null);
          if (index === null) return;
          set_draft((d) => (d.lines.length > 1 ? { ...d, lines: d.lines.filter((_, i) => i !== index) } : d));
          mark();
        }}
      />
    </form>
  );
}

interface LineEditorProps {
  index: number;
  line: DraftLine;
  kind: Kind;
  items: Row[];
  taxes: Row[];
  canRemove: boolean;
  onChange: (changes: Partial<DraftLine>) => void;
  onItem: (id: string) => void;
  onRemove: () => void;
}

function LineEditor({ index, line, kind, items, taxes, canRemove, onChange, onItem, onRemove }: LineEditorProps) {
  const { t, language } = useTranslation();
  const failing = line_field_errors(line);
  const converted = previewable_line(line);
  const preview = use_delayed_preview<Row>(OPERATIONS.preview, converted ? { kind, lines: [converted] } : null, DRAFT_PREVIEW_DELAY_MS);
  const first = rows_of(preview?.lines)[0];
  const id = (name: string) => `line-${index}-${name}`;
  const wrong = (name: 'quantity_milli' | 'price_cents' | 'discount_bp') => (failing.includes(name) ? t('checkValue') : undefined);
  const item_options = items
    .filter((row) => is_active(row) || text_of(row, 'id') === line.item_id)
    .map((row) => ({
      value: text_of(row, 'id'),
      label: [text_of(row, 'reference'), text_of(row, 'name'), t(text_of(row, 'type')), money(row.price_cents, language)].join(' · '),
    }));
  const rate_text = (row: Row) => (typeof row.rate_bp === 'number' ? format_fixed(row.rate_bp, 2) : text_of(row, 'rate_bp'));
  const tax_options = taxes.filter((row) => is_active(row) || rate_text(row) === line.tax_bp);
  const has_current = tax_options.some((row) => rate_text(row) === line.tax_bp);
  return (
    <fieldset className="commercial-line" aria-label={t('lineNumber', { number: index + 1 })}>
      <SearchableSelect id={id('item')} label={t('catalog')} value={line.item_id ?? ''} options={item_options} onChange={onItem} compactLabel />
      <FormField id={id('description')} label={t('description')} required>
        <input value={line.description} onChange={(event) => onChange({ description: event.target.value })} />
      </FormField>
      <FormField id={id('quantity')} label={t('quantity')} required error={wrong('quantity_milli')}>
        <NumberInput value={line.quantity_milli} onChange={(event) => onChange({ quantity_milli: event.target.value })} />
      </FormField>
      <FormField id={id('unit')} label={t('unit')} required>
        <input value={line.unit} onChange={(event) => onChange({ unit: event.target.value })} />
      </FormField>
      <FormField id={id('price')} label={t('price_cents')} required error={wrong('price_cents')}>
        <NumberInput value={line.price_cents} onChange={(event) => onChange({ price_cents: event.target.value })} />
      </FormField>
      <FormField id={id('discount')} label={t('discount_bp')} required error={wrong('discount_bp')}>
        <NumberInput value={line.discount_bp} onChange={(event) => onChange({ discount_bp: event.target.value })} />
      </FormField>
      <FormField id={id('tax')} label={t('tax_bp')}>
        <select value={line.tax_bp} onChange={(event) => onChange({ tax_bp: event.target.value })}>
          {has_current ? null : <option value={line.tax_bp}>{line.tax_bp}</option>}
          {tax_options.map((row) => (
            <option key={text_of(row, 'id') || rate_text(row)} value={rate_text(row)}>
              {text_of(row, 'label') || rate_text(row)}
            </option>
          ))}
        </select>
      </FormField>
      <p className="commercial-line-total">
        {t('total')}: {first ? money(first.total_cents, language) : '—'}
      </p>
      <UxButton variant="ghost" disabled={!canRemove} onClick={onRemove}>
        {t('remove')}
      </UxButton>
    </fieldset>
  );
}
