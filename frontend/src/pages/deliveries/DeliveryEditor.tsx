// A draft delivery note against one confirmed order: which lines, in which quantities, on which date.
// Quantities stay the texts the user typed until the save turns them into exact thousandths; a
// draft reserves nothing, so the remaining quantities shown are the order's, whatever this draft holds.
import { useEffect, useId, useReducer, useRef, type FormEvent } from 'react';
import { CreationEditorHeader, DateInput, FormField, Identifier, UxButton } from '../../components';
import { parse_decimal } from '../../format';
import { error_code_of, error_message_of, useTranslation } from '../../i18n';
import { IdempotencyKey, use_shell, use_submit, use_unsaved_guard, type DirtySetter } from '../../lib';
import {
  DELIVERY_OPERATIONS,
  MAX_QUANTITY_MILLI,
  NOTES_LIMIT,
  STALE_CODES,
  fetch_delivery_sources,
  fetch_order_context,
  save_delivery,
  search_deliverable_orders,
  type DeliveryDetailResult,
  type OrderDeliverySources,
} from './api';
import { DeliveryLinesTable } from './DeliveryLinesTable';
import { editor_reducer, form_dirty, initial_editor_state, type FormValues } from './editor_state';
import { OrderChoice } from './OrderChoice';

export interface DeliveryEditorProps {
  existing: DeliveryDetailResult | null;
  initialOrderId: string | null;
  onSaved: (id: string) => void;
  onCancel: () => void;
  dirty: DirtySetter;
}

// The arguments of a save, request id aside, or null when the form is not acceptable. Lines follow
// the order's own line order; an edited draft keeps its line ids and its recipient details.
export function save_arguments(
  existing: DeliveryDetailResult | null,
  sources: OrderDeliverySources,
  values: FormValues,
): Record<string, unknown> | null {
  if (values.date === '') return null;
  const lines: Record<string, unknown>[] = [];
  for (const line of sources.lines) {
    const text = values.quantities[line.order_line_id];
    if (text === undefined) continue;
    let quantity: number;
    try {
      quantity = parse_decimal(text, 3);
    } catch {
      return null;
    }
    if (quantity < 1 || quantity > MAX_QUANTITY_MILLI) return null;
    const stored = existing?.lines.find((entry) => entry.order_line_id === line.order_line_id);
    lines.push(stored ? { id: stored.id, order_line_id: line.order_line_id, quantity_milli: quantity } : { order_line_id: line.order_line_id, quantity_milli: quantity });
  }
  if (lines.length === 0) return null;
  const args: Record<string, unknown> = { order_id: values.order, date: values.date, notes: values.notes, lines };
  if (existing) {
    const note = existing.delivery;
    args.id = note.id;
    args.expected_revision = note.revision;
    // The back end replaces every field of a draft: what the note already says of its recipient
    // goes back unchanged, or an edit would erase it.
    args.recipient_name = note.recipient_name;
    args.received_date = note.received_date;
    args.recipient_capacity = note.recipient_capacity;
    args.recipient_reference = note.recipient_reference;
  }
  return args;
}

export function DeliveryEditor({ existing, initialOrderId, onSaved, onCancel, dirty }: DeliveryEditorProps) {
  const { t } = useTranslation();
  const { can, open, run } = use_shell();
  const unsaved = use_unsaved_guard();
  const creation = existing === null;
  const [state, dispatch] = useReducer(editor_reducer, undefined, () => initial_editor_state(existing, initialOrderId));
  const { busy: saving, submit: submit_once, running } = use_submit();
  const key = useRef(new IdempotencyKey());
  const mounted = useRef(true);
  const heading = useRef<HTMLHeadingElement>(null);
  const back = useRef<HTMLButtonElement>(null);
  const ids = { date: useId(), notes: useId() };
  const allowed = can('deliveries.manage') && can('deliveries.view') && can('orders.view') && (creation || existing.eligibility.edit);
  const { order, date, notes, quantities, sources, sources_loading, search, page, invalid, stale, error, reload } = state;
  const changed = form_dirty(state);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    dirty(saving || changed);
  }, [saving, changed, dirty]);

  useEffect(() => {
    if (creation) back.current?.focus();
    else heading.current?.focus();
  }, [creation]);

  // The deliverable orders; the shown rows stay until the next ones arrive.
  useEffect(() => {
    if (!allowed || !creation) return;
    let current = true;
    dispatch({ type: 'search_started' });
    search_deliverable_orders(run, search, page).then(
      (reply) => current && dispatch({ type: 'search_loaded', rows: reply.rows, total: reply.total }),
      (failure) => current && dispatch({ type: 'search_failed', failure }),
    );
    return () => {
      current = false;
    };
  }, [allowed, creation, search, page, reload]);

  useEffect(() => {
    if (!allowed) return;
    let current = true;
    dispatch({ type: 'sources_started' });
    if (order === '') return;
    fetch_delivery_sources(run, order).then(
      (reply) => current && dispatch({ type: 'sources_loaded', sources: reply }),
      (failure) => current && dispatch({ type: 'sources_failed', failure }),
    );
    if (creation) {
      fetch_order_context(run, order).then(
        (reply) => current && dispatch({ type: 'context_loaded', context: reply }),
        () => current && dispatch({ type: 'context_failed' }),
      );
    }
    return () => {
      current = false;
    };
  }, [allowed, creation, order, reload]);

  const leave = (action: () => void) => unsaved.guard(saving || changed, action);

  if (!allowed) {
    return (
      <div className="delivery-editor" data-view="editor">
        <p role="alert">{t('deliveryDenied')}</p>
        <UxButton onClick={onCancel}>{t('deliveryBack')}</UxButton>
      </div>
    );
  }

  const sources_current = sources !== null && sources.order.id === order ? sources : null;
  const can_submit = sources_current !== null && sources_current.eligible && !sources_loading && !stale;

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (running() || sources_loading || !sources_current || stale) return;
    dispatch({ type: 'save_started' });
    const values: FormValues = { order, date, notes, quantities };
    const args = save_arguments(existing, sources_current, values);
    if (args === null) {
      dispatch({ type: 'invalid' });
      return;
    }
    const operation = creation ? DELIVERY_OPERATIONS.create : DELIVERY_OPERATIONS.update;
    const request_id = key.current.for({ operation, args });
    await submit_once(async (release) => {
      try {
        const id = await save_delivery(run, operation, { ...args, request_id });
        release();
        if (!mounted.current) return;
        if (id === null) {
          dispatch({ type: 'failed', failure: 'INVALID_DELIVERY_DATA' });
          return;
        }
        dirty(false);
        onSaved(id);
      } catch (failure) {
        release();
        if (!mounted.current) return;
        const code = error_code_of(failure) ?? '';
        dispatch({ type: 'failed', failure, stale: code === 'REVISION_CONFLICT' });
        if (STALE_CODES.has(code)) {
          fetch_delivery_sources(run, order).then(
            (fresh) => mounted.current && dispatch({ type: 'sources_refreshed', sources: fresh }),
            () => {},
          );
        }
      }
    });
  };

  const lines_table = !order ? (
    <p className="ux-helper">{t('editorSelectFirst')}</p>
  ) : sources_loading || !sources_current ? (
    error === null ? <p role="status">{t('deliveryLoading')}</p> : null
  ) : (
    <DeliveryLinesTable sources={sources_current} quantities={quantities} creation={creation} invalid={invalid} dispatch={dispatch} />
  );

  const date_field = (
    <FormField id={ids.date} label={t('deliveryDate')} required>
      <DateInput name="date" value={date} onChange={(event) => dispatch({ type: 'field', field: 'date', value: event.target.value })} />
    </FormField>
  );
  const notes_field = (
    <FormField id={ids.notes} label={t('deliveryNotes')}>
      <textarea
        name="notes"
        rows={3}
        maxLength={NOTES_LIMIT}
        value={notes}
        onChange={(event) => dispatch({ type: 'field', field: 'notes', value: event.target.value })}
      />
    </FormField>
  );

  return (
    <div className="delivery-editor" data-view="editor" data-mode={creation ? 'create' : 'edit'}>
      {creation ? (
        <CreationEditorHeader
          kind="deliveries"
          title={t('editorNewDelivery')}
          description={t('editorDeliveryIntro')}
          cancelLabel={t('deliveryBack')}
          busy={saving}
          buttonRef={back}
          onCancel={() => leave(onCancel)}
        />
      ) : (
        <h1 ref={heading} tabIndex={-1} className="delivery-title">
          {t('deliveryEdit')}
        </h1>
      )}
      <p className="delivery-notice">{t('deliveryDraftNotice')}</p>
      {stale ? (
        <div role="alert" className="delivery-alert delivery-stale" data-stale="">
          <p>{t('deliveryStale')}</p>
          {!creation ? (
            <UxButton data-action="reload" onClick={() => leave(onCancel)}>
              {t('deliveryReload')}
            </UxButton>
          ) : null}
        </div>
      ) : null}
      {error !== null ? (
        <div role="alert" className="delivery-alert" data-error={error_code_of(error) ?? ''}>
          <p>{error_message_of(error)}</p>
          <UxButton onClick={() => dispatch({ type: 'retry' })}>{t('deliveryRetry')}</UxButton>
        </div>
      ) : null}
      <form className="delivery-editor-form" data-form="delivery" noValidate onSubmit={(event) => void save(event)}>
        <fieldset disabled={saving}>
          <legend>{t('deliveryDraft')}</legend>
          {creation ? (
            <OrderChoice state={state} sources={sources_current} dispatch={dispatch} on_open_order={() => leave(() => open({ page: 'orders', id: order }))} />
          ) : null}
          {creation ? (
            <section className="creation-editor-section">
              <div className="creation-section-heading">
                <h2>{t('editorDeliveryLines')}</h2>
              </div>
              <p className="ux-helper">{t('editorDeliveryLinesHelp')}</p>
              {lines_table}
            </section>
          ) : (
            <>
              {date_field}
              <p className="delivery-edit-order">
                <span>{t('deliveryBC')}</span>
                <Identifier>{sources_current?.order.number ?? existing.source.number}</Identifier>
              </p>
              {lines_table}
              {notes_field}
            </>
          )}
          {creation ? (
            <section className="creation-editor-section">
              <div className="creation-section-heading">
                <h2>{t('editorDeliveryInformation')}</h2>
              </div>
              <div className="ux-form-grid">
                {date_field}
                {notes_field}
              </div>
            </section>
          ) : null}
          {invalid ? (
            <p role="alert" className="ux-field-error">
              {t('deliveryInvalid')}
            </p>
          ) : null}
          <div className="ux-form-actions">
            {!creation ? (
              <UxButton data-action="back" onClick={() => leave(onCancel)}>
                {t('deliveryBack')}
              </UxButton>
            ) : null}
            <UxButton type="submit" variant="primary" busy={saving} disabled={!can_submit}>
              {t('deliverySave')}
            </UxButton>
          </div>
        </fieldset>
      </form>
      {unsaved.dialog}
    </div>
  );
}
