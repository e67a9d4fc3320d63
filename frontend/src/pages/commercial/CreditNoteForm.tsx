// A credit note for a validated invoice, or the edit of a credit-note draft: quantities per invoice
// line, priced by the back end. The request id is drawn once for the form's life.
import { useMemo, useRef, useState, type FormEvent } from 'react';
import { DateInput, FormField, NumberInput, UxButton } from '../../components';
import { format_quantity, format_quantity_input, parse_decimal } from '../../format';
import { useTranslation } from '../../i18n';
import { new_uuid, today_local, use_form_errors, use_operation_data, use_shell, use_submit, use_unsaved_guard } from '../../lib';
import { CREDIT_PREVIEW_DELAY_MS, is_row, money, OPERATIONS, rows_of, save_credit, TEXT_LIMIT, text_of, type Row } from './api';
import { format_rate, TotalsPanel } from './LiveTotals';
import { use_delayed_preview } from './use_delayed_preview';

export interface CreditNoteFormProps {
  invoiceId: string;
  // The credit-note draft being edited (its detail), absent for a new credit note.
  editing?: Row | null;
  onSaved: (detail: Row) => void;
  onBack: () => void;
  onDirty: (dirty: boolean) => void;
}

type LineCheck = 'ok' | 'invalid' | 'above';

function check_quantity(text: string, remaining: number): LineCheck {
  if (text.trim() === '') return 'ok';
  let milli: number;
  try {
    milli = parse_decimal(text, 3);
  } catch {
    return 'invalid';
  }
  return milli > remaining ? 'above' : 'ok';
}

function number_of(row: Row, key: string): number {
  const value = row[key];
  return typeof value === 'number' && Number.isSafeInteger(value) ? value : 0;
}

export function CreditNoteForm({ invoiceId, editing = null, onSaved, onBack, onDirty }: CreditNoteFormProps) {
  const { t, language } = useTranslation();
  const { run, notify } = use_shell();
  const errors = use_form_errors();
  const { guard, dialog } = use_unsaved_guard();
  const prepared = use_operation_data<unknown>(OPERATIONS.credit_prepare, { invoice_id: invoiceId });
  const edited_document = editing && is_row(editing.document) ? editing.document : null;
  const [request_id] = useState(new_uuid);
  const [fields, set_fields] = useState(() => ({
    date: text_of(edited_document, 'date') || today_local(),
    reason: text_of(edited_document, 'reason'),
    notes: text_of(edited_document, 'notes'),
  }));
  const conditions = text_of(edited_document, 'conditions');
  const [quantities, set_quantities] = useState<Record<string, string>>(() => {
    const start: Record<string, string> = {};
    for (const line of rows_of(editing?.lines)) {
      const source = text_of(line, 'source_line_id');
      if (source && typeof line.quantity_milli === 'number') start[source] = format_quantity_input(line.quantity_milli);
    }
    return start;
  });
  const [changed, set_changed] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();
  const form = useRef<HTMLFormElement>(null);

  const invoice = is_row(prepared) && is_row(prepared.invoice) ? prepared.invoice : null;
  const lines = useMemo(() => (is_row(prepared) ? rows_of(prepared.lines) : []), [prepared]);
  const checks = lines.map((line) => check_quantity(quantities[text_of(line, 'id')] ?? '', number_of(line, 'remaining_quantity_milli')));
  const any_failing = checks.some((check) => check !== 'ok');
  const requested = lines.flatMap((line) => {
    const text = quantities[text_of(line, 'id')] ?? '';
    if (text.trim() === '') return [];
    try {
      const milli = parse_decimal(text, 3);
      return milli > 0 ? [{ source_line_id: text_of(line, 'id'), quantity_milli: milli }] : [];
    } catch {
      return [];
    }
  });
  const preview = use_delayed_preview<Row>(
    OPERATIONS.credit_preview,
    prepared !== null && !any_failing && requested.length > 0 ? { invoice_id: invoiceId, lines: requested } : null,
    CREDIT_PREVIEW_DELAY_MS,
  );
  const preview_lines = rows_of(preview?.lines);

  const mark = () => {
    if (!changed) {
      set_changed(true);
      onDirty(true);
    }
  };
  const set_quantity = (id: string, text: string) => {
    set_quantities((q) => ({ ...q, [id]: text }));
    mark();
  };
  const fill_all = () => {
    const next: Record<string, string> = { ...quantities };
    for (const line of lines) {
      const remaining = number_of(line, 'remaining_quantity_milli');
      if (remaining > 0) next[text_of(line, 'id')] = format_quantity_input(remaining);
    }
    set_quantities(next);
    mark();
  };

  const can_submit = invoice !== null && preview !== null && !any_failing;

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || !can_submit) return;
    await submit_once(async () => {
      const args: Row = { ...fields, conditions, request_id, invoice_id: invoiceId, lines: requested };
      if (edited_document) args.credit_id = text_of(edited_document, 'id');
      try {
        const reply = await save_credit(run, args);
        set_changed(false);
        onDirty(false);
        notify(t('creditSaved'), 'success');
        onSaved(reply);
      } catch (failure) {
        errors.failure(failure, form.current);
      }
    });
  };

  const back = () =>
    guard(changed, () => {
      onDirty(false);
      onBack();
    });

  return (
    <form ref={form} className="panel commercial-credit-form" onSubmit={submit} onInvalid={errors.invalid}>
      <div className="ux-actions">
        <UxButton onClick={back} disabled={busy}>
          {t('back')}
        </UxButton>
      </div>
      <h2>{t('credit')}</h2>
      {invoice ? (
        <dl className="commercial-credit-source">
          <div>
            <dt>{text_of(invoice, 'number')}</dt>
            <dd>{text_of(invoice, 'client')}</dd>
          </div>
          <div>
            <dt>{t('total')}</dt>
            <dd>{money(invoice.total_cents, language)}</dd>
          </div>
          <div>
            <dt>{t('creditedTotal')}</dt>
            <dd>{money(invoice.credited_cents, language)}</dd>
          </div>
          <div>
            {/* What may still be credited is the balance: a credit above it would need a refund. */}
            <dt>{t('creditableLeft')}</dt>
            <dd>{money(invoice.balance_cents, language)}</dd>
          </div>
        </dl>
      ) : null}
      <p className="ux-helper">{t('creditPricesHelp')}</p>
      <p className="ux-helper">{t('creditQuantitiesHelp')}</p>
      {errors.alert}
      <fieldset disabled={busy}>
        <FormField id="date" label={t('date')} required error={errors.errors.date}>
          <DateInput
            min={text_of(invoice, 'date') || undefined}
            value={fields.date}
            onChange={(event) => {
              set_fields((f) => ({ ...f, date: event.target.value }));
              mark();
            }}
          />
        </FormField>
        <FormField id="reason" label={t('creditReason')} required error={errors.errors.reason}>
          <input
            maxLength={TEXT_LIMIT}
            value={fields.reason}
            onChange={(event) => {
              set_fields((f) => ({ ...f, reason: event.target.value }));
              mark();
            }}
          />
        </FormField>
        <FormField id="notes" label={t('notes')}>
          <textarea
            maxLength={TEXT_LIMIT}
            value={fields.notes}
            onChange={(event) => {
              set_fields((f) => ({ ...f, notes: event.target.value }));
              mark();
            }}
          />
        </FormField>
        <UxButton data-action="credit-all" onClick={fill_all}>
          {t('creditAll')}
        </UxButton>
        {lines.map((line, index) => {
          const id = text_of(line, 'id');
          const remaining = number_of(line, 'remaining_quantity_milli');
          const check = checks[index];
          const credited = preview_lines.find((p) => text_of(p, 'source_line_id') === id);
          return (
            <fieldset key={id} className="commercial-credit-line" aria-label={text_of(line, 'description')}>
              <legend>{text_of(line, 'description')}</legend>
              <dl>
                <div>
                  <dt>{t('quantity')}</dt>
                  <dd>{format_quantity(line.quantity_milli, language)}</dd>
                </div>
                <div>
                  <dt>{t('alreadyCredited')}</dt>
                  <dd>{format_quantity(line.credited_quantity_milli, language)}</dd>
                </div>
                <div>
                  <dt>{t('price_cents')}</dt>
                  <dd>{money(line.price_cents, language)}</dd>
                </div>
                <div>
                  <dt>{t('discount_bp')}</dt>
                  <dd>{format_rate(line.discount_bp)}</dd>
                </div>
                <div>
                  <dt>{t('tax_bp')}</dt>
                  <dd>{format_rate(line.tax_bp)}</dd>
                </div>
                <div>
                  <dt>{t('available')}</dt>
                  <dd>{format_quantity(remaining, language)}</dd>
                </div>
              </dl>
              <FormField
                id={`credit-${id}`}
                label={t('quantityToCredit')}
                error={check === 'invalid' ? t('checkValue') : check === 'above' ? t('quantityAboveRest') : undefined}
              >
                <NumberInput
                  disabled={remaining <= 0}
                  value={quantities[id] ?? ''}
                  onChange={(event) => set_quantity(id, event.target.value)}
                />
              </FormField>
              <p className="commercial-line-total">
                {t('total')}: {credited ? money(credited.total_cents, language) : '—'}
              </p>
            </fieldset>
          );
        })}
      </fieldset>
      <TotalsPanel value={preview} />
      <div className="ux-form-actions">
        <UxButton type="submit" variant="primary" busy={busy} disabled={!can_submit}>
          {busy ? t('uxSaving') : t('save')}
        </UxButton>
      </div>
      {dialog}
    </form>
  );
}
