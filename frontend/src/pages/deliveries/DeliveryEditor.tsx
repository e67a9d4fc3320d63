// A draft delivery note against one confirmed order: which lines, in which quantities, on which date.
// Quantities stay the texts the user typed until the save turns them into exact thousandths; a
// draft reserves nothing, so the remaining quantities shown are the order's, whatever this draft holds.
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { CreationEditorHeader, DataTable, DateInput, FormField, Identifier, NumberInput, StatusBadge, UxButton } from '../../components';
import { default_line_quantity, format_list_date, format_quantity, format_quantity_input, parse_decimal } from '../../format';
import { error_code_of, error_message_of, useTranslation } from '../../i18n';
import { IdempotencyKey, today_local, use_shell, use_submit, use_unsaved_guard, type DirtySetter } from '../../lib';
import {
  DELIVERY_OPERATIONS,
  MAX_QUANTITY_MILLI,
  NOTES_LIMIT,
  PAGE_SIZE,
  STALE_CODES,
  fetch_delivery_sources,
  fetch_order_context,
  save_delivery,
  search_deliverable_orders,
  type DeliverableOrder,
  type DeliveryDetailResult,
  type OrderContext,
  type OrderDeliverySources,
} from './api';

export interface DeliveryEditorProps {
  existing: DeliveryDetailResult | null;
  initialOrderId: string | null;
  onSaved: (id: string) => void;
  onCancel: () => void;
  dirty: DirtySetter;
}

type Quantities = Record<string, string>;

interface FormValues {
  order: string;
  date: string;
  notes: string;
  quantities: Quantities;
}

// Compared as JSON with the entries in a fixed order, so ticking and unticking a line back is clean.
function form_text(values: FormValues): string {
  const quantities = Object.entries(values.quantities).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return JSON.stringify({ order: values.order, date: values.date, notes: values.notes, quantities });
}

function starting_values(existing: DeliveryDetailResult | null, initial_order: string | null): FormValues {
  const quantities: Quantities = {};
  for (const line of existing?.lines ?? []) quantities[line.order_line_id] = format_quantity_input(line.quantity_milli);
  return {
    order: existing?.delivery.order_id ?? initial_order ?? '',
    date: existing?.delivery.date ?? today_local(),
    notes: existing?.delivery.notes ?? '',
    quantities,
  };
}

const ORDER_STATE_KEY = { confirmed: 'ordersConfirmed', closed: 'ordersClosed', draft: 'ordersDraft' } as const;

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
  const { t, language } = useTranslation();
  const { can, open, run } = use_shell();
  const unsaved = use_unsaved_guard();
  const creation = existing === null;
  const [start] = useState(() => starting_values(existing, initialOrderId));
  const [order, set_order] = useState(start.order);
  const [date, set_date] = useState(start.date);
  const [notes, set_notes] = useState(start.notes);
  const [quantities, set_quantities] = useState<Quantities>(start.quantities);
  const [sources, set_sources] = useState<OrderDeliverySources | null>(null);
  const [sources_loading, set_sources_loading] = useState(false);
  const [context, set_context] = useState<OrderContext | null>(null);
  const [context_failed, set_context_failed] = useState(false);
  const [search, set_search] = useState('');
  const [page, set_page] = useState(1);
  const [rows, set_rows] = useState<DeliverableOrder[]>([]);
  const [total, set_total] = useState(0);
  const [search_loading, set_search_loading] = useState(false);
  const [search_loaded, set_search_loaded] = useState(false);
  const { busy: saving, submit: submit_once, running } = use_submit();
  const [invalid, set_invalid] = useState(false);
  const [stale, set_stale] = useState(false);
  const [error, set_error] = useState<unknown>(null);
  const [reload, set_reload] = useState(0);
  const key = useRef(new IdempotencyKey());
  const mounted = useRef(true);
  const heading = useRef<HTMLHeadingElement>(null);
  const back = useRef<HTMLButtonElement>(null);
  const ids = { date: useId(), notes: useId(), order: useId(), search: useId() };
  const allowed = can('deliveries.manage') && can('deliveries.view') && can('orders.view') && (creation || existing.eligibility.edit);

  const values: FormValues = { order, date, notes, quantities };
  const form_dirty = form_text(values) !== form_text(start);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    dirty(saving || form_dirty);
  }, [saving, form_dirty, dirty]);

  useEffect(() => {
    if (creation) back.current?.focus();
    else heading.current?.focus();
  }, [creation]);

  // The deliverable orders; the shown rows stay until the next ones arrive.
  useEffect(() => {
    if (!allowed || !creation) return;
    let current = true;
    set_search_loading(true);
    search_deliverable_orders(run, search, page).then(
      (reply) => {
        if (!current) return;
        set_rows(reply.rows);
        set_total(reply.total);
        set_search_loading(false);
        set_search_loaded(true);
      },
      (failure) => {
        if (!current) return;
        set_search_loading(false);
        set_error(failure ?? 'error');
      },
    );
    return () => {
      current = false;
    };
  }, [allowed, creation, search, page, reload]);

  useEffect(() => {
    if (!allowed) return;
    let current = true;
    set_sources(null);
    set_context(null);
    set_context_failed(false);
    if (order === '') {
      set_sources_loading(false);
      return;
    }
    set_sources_loading(true);
    fetch_delivery_sources(run, order).then(
      (reply) => {
        if (!current) return;
        set_sources(reply);
        set_sources_loading(false);
      },
      (failure) => {
        if (!current) return;
        set_sources_loading(false);
        set_error(failure ?? 'error');
      },
    );
    if (creation) {
      fetch_order_context(run, order).then(
        (reply) => current && set_context(reply),
        () => current && set_context_failed(true),
      );
    }
    return () => {
      current = false;
    };
  }, [allowed, creation, order, reload]);

  const leave = (action: () => void) => unsaved.guard(saving || form_dirty, action);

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

  const choose_order = (id: string) => {
    set_order(id);
    set_quantities({});
    set_invalid(false);
  };

  const toggle = (order_line_id: string, remaining: number, ticked: boolean) => {
    set_quantities((current) => {
      const next = { ...current };
      if (ticked) delete next[order_line_id];
      else {
        const initial = default_line_quantity(remaining);
        if (initial === undefined) return current;
        next[order_line_id] = initial;
      }
      return next;
    });
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (running() || sources_loading || !sources_current || stale) return;
    set_invalid(false);
    set_error(null);
    const args = save_arguments(existing, sources_current, values);
    if (args === null) {
      set_invalid(true);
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
          set_error('INVALID_DELIVERY_DATA');
          return;
        }
        dirty(false);
        onSaved(id);
      } catch (failure) {
        release();
        if (!mounted.current) return;
        set_error(failure ?? 'error');
        const code = error_code_of(failure) ?? '';
        if (code === 'REVISION_CONFLICT') set_stale(true);
        if (STALE_CODES.has(code)) {
          fetch_delivery_sources(run, order).then(
            (fresh) => mounted.current && set_sources((shown) => (shown && shown.order.id === fresh.order.id ? fresh : shown)),
            () => {},
          );
        }
      }
    });
  };

  const chosen_in_rows = rows.some((row) => row.id === order);
  const show_pager = page > 1 || page * PAGE_SIZE < total;
  const context_matches = context !== null && sources_current !== null && context.id === order && context.revision === sources_current.order.revision;
  const context_unavailable = sources_current !== null && (context_failed || (context !== null && !context_matches));

  const order_section = creation ? (
    <section className="creation-editor-section delivery-order-choice">
      <div className="creation-section-heading">
        <h2>{t('editorOrderToDeliver')}</h2>
      </div>
      <p className="ux-helper">{t('editorChooseOrderHelp')}</p>
      <div className="delivery-order-search">
        <FormField id={ids.search} label={t('deliveryFindBC')}>
          <input
            type="search"
            name="order_search"
            value={search}
            onChange={(event) => {
              set_search(event.target.value);
              set_page(1);
            }}
          />
        </FormField>
        <FormField id={ids.order} label={t('deliveryBC')} required>
          <select name="order_id" value={order} onChange={(event) => choose_order(event.target.value)}>
            <option value="">{t('deliveryChoose')}</option>
            {rows.map((row) => (
              <option key={row.id} value={row.id}>
                {`${row.number} — ${row.customer}`}
              </option>
            ))}
            {order !== '' && !chosen_in_rows ? <option value={order}>{sources_current?.order.number ?? order}</option> : null}
          </select>
        </FormField>
      </div>
      {search_loading ? <p role="status">{t('deliveryLoading')}</p> : null}
      {search_loaded && !search_loading && rows.length === 0 && error === null ? <p role="status">{t('deliveryNoEligible')}</p> : null}
      {show_pager ? (
        <div className="ux-actions">
          <UxButton disabled={page <= 1} onClick={() => set_page((n) => Math.max(1, n - 1))}>
            {t('deliveryPrevious')}
          </UxButton>
          <UxButton disabled={page * PAGE_SIZE >= total} onClick={() => set_page((n) => n + 1)}>
            {t('deliveryNext')}
          </UxButton>
        </div>
      ) : null}
      {sources_current ? (
        <div className="delivery-order-context" data-order-context="">
          <p>
            <Identifier>{sources_current.order.number ?? ''}</Identifier>{' '}
            <StatusBadge domain="document" label={t(ORDER_STATE_KEY[sources_current.order.status])} tone={sources_current.order.status === 'confirmed' ? 'positive' : 'neutral'} />
            {context_matches && context ? (
              <>
                {' '}
                <span data-order-client="">{context.client.name}</span>
                {' · '}
                <Identifier>{format_list_date(context.date, language)}</Identifier>
              </>
            ) : null}
          </p>
          {context_unavailable ? <p className="ux-helper">{t('editorContextUnavailable')}</p> : null}
          <UxButton variant="ghost" data-action="open-order" onClick={() => leave(() => open({ page: 'orders', id: order }))}>
            {t('deliveryOpenBC')}
          </UxButton>
        </div>
      ) : null}
    </section>
  ) : null;

  const lines_table = !order ? (
    <p className="ux-helper">{t('editorSelectFirst')}</p>
  ) : sources_loading || !sources_current ? (
    error === null ? <p role="status">{t('deliveryLoading')}</p> : null
  ) : (
    <>
      <DataTable label={t('deliveryLines')}>
        <thead>
          <tr>
            <th scope="col">{t('deliverySelect')}</th>
            <th scope="col">{t('deliveryDescription')}</th>
            {creation ? (
              <>
                <th scope="col" className="numeric">{t('deliveryOrdered')}</th>
                <th scope="col" className="numeric">{t('deliveryEffective')}</th>
                <th scope="col" className="numeric">{t('deliveryClosed')}</th>
              </>
            ) : null}
            <th scope="col" className="numeric">{t('deliveryRemaining')}</th>
            <th scope="col">{creation ? t('editorThisQuantity') : t('deliveryQuantity')}</th>
          </tr>
        </thead>
        <tbody>
          {sources_current.lines.map((line) => {
            const entry = quantities[line.order_line_id];
            const ticked = entry !== undefined;
            const tickable = Number.isSafeInteger(line.remaining_milli) && line.remaining_milli > 0;
            return (
              <tr key={line.order_line_id} data-order-line={line.order_line_id}>
                <td>
                  <input
                    type="checkbox"
                    name={`select-${line.order_line_id}`}
                    aria-label={`${t('deliverySelect')} ${line.description}`}
                    checked={ticked}
                    disabled={!ticked && !tickable}
                    onChange={() => toggle(line.order_line_id, line.remaining_milli, ticked)}
                  />
                </td>
                <td>
                  {line.description} <span className="muted">({line.unit})</span>
                </td>
                {creation ? (
                  <>
                    <td className="numeric">
                      <Identifier>{format_quantity(line.ordered_milli, language)}</Identifier>
                    </td>
                    <td className="numeric">
                      <Identifier>{format_quantity(line.delivered_milli, language)}</Identifier>
                    </td>
                    <td className="numeric">
                      <Identifier>{format_quantity(line.closed_milli, language)}</Identifier>
                    </td>
                  </>
                ) : null}
                <td className="numeric">
                  <Identifier>{format_quantity(line.remaining_milli, language)}</Identifier>
                </td>
                <td>
                  {ticked ? (
                    <NumberInput
                      className="delivery-quantity-input"
                      name={`quantity-${line.order_line_id}`}
                      aria-label={`${creation ? t('editorThisQuantity') : t('deliveryQuantity')} ${line.description}`}
                      required
                      value={entry}
                      onChange={(event) => set_quantities((current) => ({ ...current, [line.order_line_id]: event.target.value }))}
                    />
                  ) : null}
                </td>
              </tr>
            );
          })}
        </tbody>
      </DataTable>
      {invalid ? <p className="ux-field-error">{t('deliveryInvalid')}</p> : null}
      {!sources_current.eligible ? <p role="alert">{t('deliveryNoEligible')}</p> : null}
    </>
  );

  const date_field = (
    <FormField id={ids.date} label={t('deliveryDate')} required>
      <DateInput name="date" value={date} onChange={(event) => set_date(event.target.value)} />
    </FormField>
  );
  const notes_field = (
    <FormField id={ids.notes} label={t('deliveryNotes')}>
      <textarea name="notes" rows={3} maxLength={NOTES_LIMIT} value={notes} onChange={(event) => set_notes(event.target.value)} />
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
          <UxButton onClick={() => set_reload((n) => n + 1)}>{t('deliveryRetry')}</UxButton>
        </div>
      ) : null}
      <form className="delivery-editor-form" data-form="delivery" noValidate onSubmit={(event) => void save(event)}>
        <fieldset disabled={saving}>
          <legend>{t('deliveryDraft')}</legend>
          {order_section}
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
