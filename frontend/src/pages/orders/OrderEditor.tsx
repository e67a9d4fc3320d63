// The order editor: a new order or a draft drafted by hand. Every change is checked at once; a form
// that passes is priced by the back end 250 ms after the last change, and only the answer to the
// newest form is shown. A save repeated without a change carries the same request id.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CreationEditorHeader, CreationSection, DateInput, DocumentKindIcon, FinancialSummary, FormField, NumberInput, UxButton } from '../../components';
import { format_fixed } from '../../format';
import { error_code_of, error_message_of, useTranslation } from '../../i18n';
import { IdempotencyKey, new_uuid, use_shell, use_submit, use_unsaved_guard } from '../../lib';
import {
  fetch_catalog_items,
  fetch_clients,
  order_id_of,
  preview_order,
  save_order,
  type CatalogChoice,
  type ClientChoice,
  type OrderDetail,
  type OrderPreview,
  type Row,
} from './api';
import { check_order_form, empty_order_line, MAX_LINES, order_to_draft, type ItemType, type LineForm, type OrderForm } from './form';
import { may_edit_lines, TOTAL_ROWS } from './OrderDetailPanel';

export const PREVIEW_DELAY_MS = 250;

export interface OrderEditorProps {
  existing?: OrderDetail;
  onSaved: (id: string) => void;
  onCancel: () => void;
  dirty: (dirty: boolean) => void;
}

type PreviewState = { kind: 'idle' } | { kind: 'busy' } | { kind: 'shown'; value: OrderPreview } | { kind: 'failed'; text: string };

export function OrderEditor({ existing, onSaved, onCancel, dirty }: OrderEditorProps) {
  const { t } = useTranslation();
  const { can, run } = use_shell();
  const { guard, dialog } = use_unsaved_guard();
  const initial = useMemo(() => order_to_draft(existing ?? null), [existing]);
  const [form, set_form] = useState<OrderForm>(initial);
  const [clients, set_clients] = useState<ClientChoice[] | null>(null);
  const [items, set_items] = useState<CatalogChoice[] | null>(null);
  const [load_failure, set_load_failure] = useState<string | null>(null);
  const [loads, set_loads] = useState(0);
  const [preview, set_preview] = useState<PreviewState>({ kind: 'idle' });
  const [shown_errors, set_shown_errors] = useState<Record<string, string>>({});
  const { busy: saving, submit: submit_once, running } = use_submit();
  const [save_failure, set_save_failure] = useState<{ text: string; conflict: boolean } | null>(null);
  const changes = useRef(0);
  const save_key = useRef(new IdempotencyKey());
  const mounted = useRef(true);
  const form_ref = useRef<HTMLFormElement>(null);
  const title_ref = useRef<HTMLHeadingElement>(null);
  const cancel_ref = useRef<HTMLButtonElement>(null);

  const catalog = can('catalog.view');
  const creation = existing === undefined;
  const may_edit =
    can('orders.manage') &&
    can('clients.view') &&
    (creation ||
      (existing.order.status === 'draft' && existing.catalogue_metadata_provenance === 'manual_draft' && may_edit_lines(existing, can)));
  const check = useMemo(() => check_order_form(form, existing ? { id: existing.order.id, revision: existing.order.revision } : null), [form, existing]);
  const is_dirty = JSON.stringify(form) !== JSON.stringify(initial);
  const loaded = clients !== null && items !== null;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The page learns of unsaved changes; leaving reports a clean state.
  useEffect(() => {
    dirty(is_dirty || saving);
  }, [dirty, is_dirty, saving]);
  useEffect(() => () => dirty(false), [dirty]);

  useEffect(() => {
    if (creation) cancel_ref.current?.focus();
    else title_ref.current?.focus();
  }, [creation]);

  useEffect(() => {
    if (!may_edit) return;
    let current = true;
    set_load_failure(null);
    set_clients(null);
    set_items(null);
    Promise.all([fetch_clients(run), catalog ? fetch_catalog_items(run) : Promise.resolve([] as CatalogChoice[])]).then(
      ([client_list, item_list]) => {
        if (!current) return;
        set_clients(client_list.filter((c) => c.active === 1));
        set_items(item_list.filter((i) => i.active === 1));
      },
      (caught) => current && set_load_failure(error_message_of(caught)),
    );
    return () => {
      current = false;
    };
  }, [loads, catalog, may_edit]);

  // The live preview of the form as it now stands.
  useEffect(() => {
    if (!may_edit || check.payload === null) return;
    const payload = check.payload;
    const at = changes.current;
    const timer = setTimeout(() => {
      set_preview({ kind: 'busy' });
      preview_order(run, { ...payload, request_id: new_uuid() }).then(
        (value) => {
          if (mounted.current && changes.current === at) set_preview({ kind: 'shown', value });
        },
        (caught) => {
          if (mounted.current && changes.current === at) set_preview({ kind: 'failed', text: error_message_of(caught) });
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [check, may_edit]);

  const update = useCallback((change: (form: OrderForm) => OrderForm) => {
    changes.current += 1;
    save_key.current.reset();
    set_preview({ kind: 'idle' });
    set_save_failure(null);
    set_shown_errors({});
    set_form(change);
  }, []);

  const set_field = (field: 'client_id' | 'date' | 'expected_date' | 'notes' | 'conditions', value: string) =>
    update((f) => ({ ...f, [field]: value }));
  const set_line = (key: string, patch: Partial<LineForm>) =>
    update((f) => ({ ...f, lines: f.lines.map((line) => (line.key === key ? { ...line, ...patch } : line)) }));
  const move_line = (index: number, by: number) =>
    update((f) => {
      const lines = [...f.lines];
      const [line] = lines.splice(index, 1);
      if (line) lines.splice(index + by, 0, line);
      return { ...f, lines };
    });

  const choose_item = (line: LineForm, item_id: string) => {
    if (item_id === '') {
      set_line(line.key, { item_id: null });
      return;
    }
    const item = items?.find((entry) => entry.id === item_id);
    if (!item) return;
    set_line(line.key, {
      item_id: item.id,
      description: item.description || item.name,
      unit: item.unit,
      price: format_fixed(item.price_cents, 2),
      discount: format_fixed(item.discount_bp, 2),
      tax: format_fixed(item.tax_bp, 2),
    });
  };

  const submit = async () => {
    if (running() || !may_edit || !loaded) return;
    set_shown_errors(check.errors);
    if (check.payload === null) {
      requestAnimationFrame(() => form_ref.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus());
      return;
    }
    const payload = check.payload;
    await submit_once(async () => {
      set_save_failure(null);
      try {
        const reply = await save_order(run, { ...payload, request_id: save_key.current.for(payload) });
        const id = order_id_of(reply);
        save_key.current.reset();
        if (!mounted.current) return;
        dirty(false);
        onSaved(id);
      } catch (caught) {
        if (mounted.current) set_save_failure({ text: error_message_of(caught), conflict: error_code_of(caught) === 'REVISION_CONFLICT' });
      }
    });
  };

  const leave = () => guard(is_dirty, onCancel);
  // The stored version is shown again in the order's detail; the edited form stays until the user leaves.
  const reload_current = () => guard(is_dirty, () => (existing ? onSaved(existing.order.id) : onCancel()));

  if (!may_edit) return <p className="permission-denied">{t('permissionDenied')}</p>;

  const error_of = (field: string) => (shown_errors[field] ? t(shown_errors[field]) : undefined);
  const disabled = saving || !loaded;
  const type_options: ItemType[] = catalog ? ['descriptive', 'product', 'service'] : ['descriptive'];
  const TYPE_LABEL: Record<ItemType, string> = { descriptive: 'ordersDescriptive', product: 'ordersProduct', service: 'ordersService' };

  return (
    <div className="order-editor creation-editor">
      {dialog}
      {creation ? (
        <CreationEditorHeader
          kind="orders"
          title={t('editorNewOrder')}
          description={t('editorOrderIntro')}
          cancelLabel={t('ordersCancel')}
          busy={saving}
          onCancel={leave}
          buttonRef={cancel_ref}
        />
      ) : (
        <header className="creation-editor-header">
          <h1 ref={title_ref} tabIndex={-1}>
            <DocumentKindIcon kind="orders" />
            {t('ordersEdit')}
          </h1>
          <UxButton disabled={saving} onClick={leave}>
            {t('ordersCancel')}
          </UxButton>
        </header>
      )}
      {load_failure ? (
        <div role="alert" className="orders-failure">
          <p className="inline-error">{load_failure}</p>
          <UxButton onClick={() => set_loads((n) => n + 1)}>{t('ordersRetry')}</UxButton>
        </div>
      ) : !loaded ? (
        <p className="loading-state" role="status">
          {t('ordersLoading')}
        </p>
      ) : null}
      <form
        ref={form_ref}
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {check.errors.revision ? <p className="inline-error">{t('ordersInvalid')}</p> : null}
        <CreationSection creation={creation} title={t(creation ? 'editorGeneral' : 'ordersCustomer')} layout="grid">
          <FormField label={t('ordersCustomer')} required error={error_of('client_id')}>
            <select name="client_id" disabled={disabled} value={form.client_id} onChange={(event) => set_field('client_id', event.target.value)}>
              <option value="">{t('ordersChoose')}</option>
              {(clients ?? [])
                .slice()
                .sort((a, b) => a.name.localeCompare(b.name))
                .map((client) => (
                  <option key={client.id} value={client.id}>
                    {client.name}
                  </option>
                ))}
            </select>
          </FormField>
          <FormField label={t('ordersDate')} required error={error_of('date')}>
            <DateInput name="date" disabled={disabled} value={form.date} onChange={(event) => set_field('date', event.target.value)} />
          </FormField>
          <FormField label={t('ordersExpected')} error={error_of('expected_date')}>
            <DateInput
              name="expected_date"
              disabled={disabled}
              value={form.expected_date}
              onChange={(event) => set_field('expected_date', event.target.value)}
            />
          </FormField>
        </CreationSection>
        <CreationSection creation={creation} title={t('ordersLines')} count={`${form.lines.length} / ${MAX_LINES}`}>
          {error_of('lines') ? <p className="ux-field-error">{error_of('lines')}</p> : null}
          {form.lines.map((line, index) => (
            <fieldset key={line.key} className="order-editor-line" data-line={index + 1}>
              <legend className="creation-legend">
                {t('ordersLine')} {index + 1}
              </legend>
              <div className="order-editor-grid creation-controls">
                <FormField label={t('ordersLineType')} className="creation-line-kind">
                  <select
                    name={`line-${index}-type`}
                    disabled={disabled}
                    value={line.item_type}
                    onChange={(event) => set_line(line.key, { item_type: event.target.value as ItemType, item_id: null })}
                  >
                    {type_options.map((type) => (
                      <option key={type} value={type}>
                        {t(TYPE_LABEL[type])}
                      </option>
                    ))}
                  </select>
                </FormField>
                {line.item_type !== 'descriptive' ? (
                  <FormField label={t('ordersItem')} required error={error_of(`${line.key}.item_id`)} className="creation-catalogue">
                    <select name={`line-${index}-item`} disabled={disabled} value={line.item_id ?? ''} onChange={(event) => choose_item(line, event.target.value)}>
                      <option value="">{t('ordersChoose')}</option>
                      {(items ?? [])
                        .filter((item) => item.type === line.item_type)
                        .map((item) => (
                          <option key={item.id} value={item.id}>
                            {item.reference} · {item.name}
                          </option>
                        ))}
                    </select>
                  </FormField>
                ) : null}
                <FormField label={t('ordersDescription')} required error={error_of(`${line.key}.description`)} className="creation-description">
                  <textarea
                    name={`line-${index}-description`}
                    rows={2}
                    disabled={disabled}
                    value={line.description}
                    onChange={(event) => set_line(line.key, { description: event.target.value })}
                  />
                </FormField>
                <FormField label={t('ordersUnit')} required error={error_of(`${line.key}.unit`)} className="creation-unit">
                  <input name={`line-${index}-unit`} disabled={disabled} value={line.unit} onChange={(event) => set_line(line.key, { unit: event.target.value })} />
                </FormField>
                {(
                  [
                    ['quantity', 'ordersQuantity'],
                    ['price', 'ordersPrice'],
                    ['discount', 'ordersDiscount'],
                    ['tax', 'ordersTax'],
                  ] as const
                ).map(([field, label]) => (
                  <FormField key={field} label={t(label)} required error={error_of(`${line.key}.${field}`)} className={`creation-line-${field}`}>
                    <NumberInput
                      name={`line-${index}-${field}`}
                      disabled={disabled}
                      value={line[field]}
                      onChange={(event) => set_line(line.key, { [field]: event.target.value })}
                    />
                  </FormField>
                ))}
              </div>
              <div className="ux-actions creation-actions">
                <UxButton variant="ghost" disabled={disabled || index === 0} onClick={() => move_line(index, -1)}>
                  {t('ordersUp')}
                </UxButton>
                <UxButton variant="ghost" disabled={disabled || index === form.lines.length - 1} onClick={() => move_line(index, 1)}>
                  {t('ordersDown')}
                </UxButton>
                <UxButton
                  variant="ghost"
                  disabled={disabled || form.lines.length === 1}
                  onClick={() => update((f) => ({ ...f, lines: f.lines.filter((entry) => entry.key !== line.key) }))}
                >
                  {t('ordersRemove')}
                </UxButton>
              </div>
            </fieldset>
          ))}
          <UxButton
            className="creation-add-line"
            disabled={disabled || form.lines.length >= MAX_LINES}
            onClick={() => update((f) => ({ ...f, lines: [...f.lines, empty_order_line()] }))}
          >
            {t('ordersAddLine')}
          </UxButton>
        </CreationSection>
        <CreationSection creation={creation} title={t(creation ? 'editorNotesSection' : 'ordersNotes')} layout="grid">
          <FormField label={t('ordersNotes')} error={error_of('notes')} className="creation-notes">
            <textarea name="notes" rows={3} disabled={disabled} value={form.notes} onChange={(event) => set_field('notes', event.target.value)} />
          </FormField>
          <FormField label={t('ordersConditions')} error={error_of('conditions')} className="creation-notes">
            <textarea name="conditions" rows={3} disabled={disabled} value={form.conditions} onChange={(event) => set_field('conditions', event.target.value)} />
          </FormField>
        </CreationSection>
        <section className="orders-preview" aria-label={t('ordersPreview')} aria-live="polite">
          <h2>{t('ordersPreview')}</h2>
          {preview.kind === 'busy' ? <p className="ux-helper">{t('ordersPreviewLoading')}</p> : null}
          {preview.kind === 'failed' ? (
            <p className="inline-error" role="alert">
              {preview.text}
            </p>
          ) : null}
          {preview.kind === 'shown' ? <FinancialSummary value={preview.value.totals as Row} rows={TOTAL_ROWS} title={t('ordersPreview')} /> : null}
          {preview.kind === 'idle' && creation && check.payload === null ? <p className="ux-helper creation-hint">{t('editorTotalsPending')}</p> : null}
        </section>
        {save_failure ? (
          <div role="alert" className="orders-save-failure">
            <p className="inline-error">{save_failure.text}</p>
            {save_failure.conflict ? (
              <>
                <p>{t('ordersConflictHelp')}</p>
                <UxButton onClick={reload_current}>{t('ordersReload')}</UxButton>
              </>
            ) : null}
          </div>
        ) : null}
        <div className="creation-footer ux-form-actions">
          <UxButton type="submit" variant="primary" busy={saving} disabled={!loaded}>
            {t('ordersSave')}
          </UxButton>
        </div>
      </form>
    </div>
  );
}
