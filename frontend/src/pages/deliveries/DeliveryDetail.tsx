// One delivery note with what may be done to it now. The buttons follow the note's eligibility and
// the user's rights; the back end checks every request again. A refused action keeps the dialog
// and its input; when the refusal says the shown note is out of date, the note behind the dialog is
// read again at once and the dialog waits for the user to reload before a second attempt.
import { ArrowLeft, ArrowRight } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { ConfirmDialog, DataTable, DateInput, DocumentKindIcon, FormField, Identifier, StatusBadge, UxButton } from '../../components';
import { format_date_time, format_list_date, format_quantity } from '../../format';
import { error_code_of, error_message_of, useTranslation } from '../../i18n';
import { DeliveryOutputPanel, IdempotencyKey, today_local, use_shell, use_submit, type DirtySetter } from '../../lib';
import {
  DELIVERY_ACTIONS,
  DELIVERY_OPERATIONS,
  NOTES_LIMIT,
  STALE_CODES,
  TEXT_LIMIT,
  fetch_delivery_detail,
  perform_delivery_action,
  status_tone,
  type DeliveryAction,
  type DeliveryDetailResult,
  type Snapshot,
} from './api';
import { OrderDeliveryProgress } from './OrderDeliveryProgress';
import type { DeliveryInvoicing } from './types';

export interface DeliveryDetailProps {
  noteId: string;
  onBack: () => void;
  onEdit: (detail: DeliveryDetailResult) => void;
  dirty: DirtySetter;
  // The invoicing card's panel, drawn by the invoicing area.
  invoicing?: DeliveryInvoicing['note'];
}

export interface ActionForm {
  reason: string;
  recipient_name: string;
  received_date: string;
  recipient_capacity: string;
  recipient_reference: string;
  notes: string;
}

const ACTION_PERMISSION: Readonly<Record<DeliveryAction, string>> = {
  confirm: 'deliveries.confirm',
  cancel: 'deliveries.manage',
  reverse: 'deliveries.reverse',
  close_remaining: 'orders.cancel',
};

const SNAPSHOT_FIELDS = ['name', 'address', 'city', 'country', 'ice', 'if_number', 'rc'] as const;

function start_form(detail: DeliveryDetailResult): ActionForm {
  const note = detail.delivery;
  return {
    reason: '',
    recipient_name: note.recipient_name,
    received_date: note.received_date || today_local(),
    recipient_capacity: note.recipient_capacity,
    recipient_reference: note.recipient_reference,
    notes: note.notes,
  };
}

function operation_of(action: DeliveryAction): (typeof DELIVERY_OPERATIONS)[DeliveryAction] {
  return DELIVERY_OPERATIONS[action];
}

// The arguments of an action, request id aside. Closing the rest concerns the order, so it carries
// the order's id and revision, never the note's.
export function action_arguments(action: DeliveryAction, detail: DeliveryDetailResult, form: ActionForm): Record<string, unknown> {
  const note = detail.delivery;
  if (action === 'confirm') {
    return {
      id: note.id,
      expected_revision: note.revision,
      recipient_name: form.recipient_name.trim(),
      received_date: form.received_date,
      recipient_capacity: form.recipient_capacity.trim(),
      recipient_reference: form.recipient_reference.trim(),
      notes: form.notes.trim(),
    };
  }
  if (action === 'close_remaining') {
    return { id: detail.source.id, expected_revision: detail.source.revision, reason: form.reason.trim() };
  }
  return { id: note.id, expected_revision: note.revision, reason: form.reason.trim() };
}

function SnapshotSection({ title, snapshot, without_name }: { title: string; snapshot: Snapshot; without_name: boolean }) {
  const shown = SNAPSHOT_FIELDS.filter((field) => !(without_name && field === 'name')).filter((field) => {
    const value = snapshot[field];
    return value !== undefined && value !== null && String(value) !== '';
  });
  return (
    <section className="delivery-snapshot-section">
      <h3>{title}</h3>
      {shown.map((field) => (
        <p key={field} data-snapshot-field={field}>
          <bdi>{String(snapshot[field])}</bdi>
        </p>
      ))}
    </section>
  );
}

export function DeliveryDetail({ noteId, onBack, onEdit, dirty, invoicing }: DeliveryDetailProps) {
  const { t, language } = useTranslation();
  const { can, open, run } = use_shell();
  const [detail, set_detail] = useState<DeliveryDetailResult | null>(null);
  const [load_error, set_load_error] = useState<unknown>(null);
  const [reload, set_reload] = useState(0);
  const [action, set_action] = useState<DeliveryAction | null>(null);
  const [form, set_form] = useState<ActionForm | null>(null);
  const [start, set_start] = useState<ActionForm | null>(null);
  const { busy, submit: submit_once, running } = use_submit();
  const [stale, set_stale] = useState(false);
  const [discard, set_discard] = useState(false);
  const [action_error, set_action_error] = useState<unknown>(null);
  const [progress_counter, set_progress_counter] = useState(0);
  // Notes ticked in the invoicing card count as unsaved work too; one flag answers for both.
  const [invoicing_dirty, set_invoicing_dirty] = useState(false);
  const key = useRef(new IdempotencyKey());
  const mounted = useRef(true);
  const heading = useRef<HTMLHeadingElement>(null);
  const shown_id = useRef<string | null>(null);
  const focus_wanted = useRef(false);
  const allowed = can('deliveries.view');

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!allowed) return;
    let current = true;
    set_detail(null);
    // The invoicing card goes with the shown note and its ticked notes with it.
    set_invoicing_dirty(false);
    set_load_error(null);
    fetch_delivery_detail(run, noteId).then(
      (reply) => current && set_detail(reply),
      (failure) => current && set_load_error(failure ?? 'error'),
    );
    return () => {
      current = false;
    };
  }, [allowed, noteId, reload]);

  // The heading takes the focus when a note comes in, again when another note's detail replaces
  // it, and after a successful action once its dialog has closed (a closing dialog gives the focus
  // back to the button that opened it; the heading must come after that).
  useEffect(() => {
    if (!detail || action !== null) return;
    if (shown_id.current !== detail.delivery.id || focus_wanted.current) {
      shown_id.current = detail.delivery.id;
      focus_wanted.current = false;
      heading.current?.focus();
    }
  }, [detail, action]);

  const form_dirty = action !== null && form !== null && start !== null && JSON.stringify(form) !== JSON.stringify(start);
  useEffect(() => {
    dirty(busy || form_dirty || invoicing_dirty);
  }, [busy, form_dirty, invoicing_dirty, dirty]);

  const close_action = useCallback(() => {
    set_action(null);
    set_form(null);
    set_start(null);
    set_discard(false);
    set_stale(false);
    set_action_error(null);
  }, []);

  const open_action = (next: DeliveryAction) => {
    if (running() || !detail) return;
    const values = start_form(detail);
    set_action(next);
    set_form(values);
    set_start(values);
    set_stale(false);
    set_discard(false);
    set_action_error(null);
    key.current.reset();
  };

  const request_close = () => {
    if (running()) return;
    if (form_dirty) set_discard(true);
    else close_action();
  };

  // Reads the note again without dropping the shown one; a failure here is not the action's.
  const refresh = async (): Promise<boolean> => {
    try {
      const fresh = await fetch_delivery_detail(run, noteId);
      if (mounted.current) set_detail(fresh);
      return true;
    } catch (failure) {
      if (mounted.current) set_load_error(failure ?? 'error');
      return false;
    }
  };

  const perform = async () => {
    if (running() || !detail || !action || !form || stale) return;
    const operation = operation_of(action);
    const args = action_arguments(action, detail, form);
    const request_id = key.current.for({ operation, args });
    await submit_once(async (release) => {
      set_action_error(null);
      try {
        await perform_delivery_action(run, operation, { ...args, request_id });
      } catch (failure) {
        release();
        if (!mounted.current) return;
        set_action_error(failure ?? 'error');
        if (STALE_CODES.has(error_code_of(failure) ?? '')) {
          set_stale(true);
          set_progress_counter((n) => n + 1);
          try {
            const fresh = await fetch_delivery_detail(run, noteId);
            if (mounted.current) set_detail(fresh);
          } catch {
            // The dialog already says the data changed; the reload button reads it again.
          }
        }
        return;
      }
      focus_wanted.current = true;
      const reloaded = await refresh();
      release();
      if (!mounted.current) return;
      set_progress_counter((n) => n + 1);
      close_action();
      if (!reloaded) set_detail(null);
    });
  };

  const reload_from_stale = () => {
    close_action();
    set_reload((n) => n + 1);
  };

  if (!allowed) return <p role="alert">{t('deliveryDenied')}</p>;

  const back_icon = language === 'ar' ? <ArrowRight size={16} aria-hidden="true" /> : <ArrowLeft size={16} aria-hidden="true" />;

  // A stored identity that cannot be read safely leaves nothing of the note worth showing.
  if (!detail && error_code_of(load_error) === 'INVALID_ORDER_DATA') {
    return (
      <div className="delivery-detail" data-view="detail" data-loading="">
        <p role="alert" className="delivery-alert">
          {t('deliveryInvalid')}
        </p>
      </div>
    );
  }

  if (!detail) {
    return (
      <div className="delivery-detail" data-view="detail" data-loading="">
        <UxButton data-action="back" onClick={onBack}>
          {back_icon}
          {t('deliveryBack')}
        </UxButton>
        {load_error !== null ? (
          <div role="alert" className="delivery-alert">
            <p>{error_message_of(load_error)}</p>
            <UxButton onClick={() => set_reload((n) => n + 1)}>{t('deliveryRetry')}</UxButton>
          </div>
        ) : (
          <p role="status">{t('deliveryLoading')}</p>
        )}
      </div>
    );
  }

  const note = detail.delivery;
  const dialog_open = action !== null;
  const locked = busy || dialog_open;
  const association = detail.invoice_association;
  const history = detail.reversal_history ?? [];
  const confirm_disabled =
    stale ||
    form === null ||
    (action === 'confirm' ? form.recipient_name.trim() === '' || form.received_date === '' : form.reason.trim() === '');
  const set_field = (field: keyof ActionForm) => (event: { target: { value: string } }) =>
    set_form((values) => (values ? { ...values, [field]: event.target.value } : values));
  const action_buttons = DELIVERY_ACTIONS.filter((name) => detail.eligibility[name] && can(ACTION_PERMISSION[name]));

  return (
    <div className="delivery-detail" data-view="detail" data-delivery-id={note.id} data-status={note.status}>
      <UxButton data-action="back" disabled={locked} onClick={onBack}>
        {back_icon}
        {t('deliveryBack')}
      </UxButton>

      <section className="delivery-card delivery-header-card">
        <div className="delivery-card-heading">
          <h1 ref={heading} tabIndex={-1} className="delivery-title">
            <DocumentKindIcon kind="deliveries" />
            <span>{t('deliveries')}</span>
            <span className="delivery-title-number">{note.number ? <Identifier>{note.number}</Identifier> : t('deliveryDraft')}</span>
          </h1>
          <StatusBadge domain="document" tone={status_tone(note.status)} label={t(`deliveryState_${note.status}`)} />
        </div>
        <dl className="delivery-facts">
          <div>
            <dt>{t('deliveryCustomer')}</dt>
            <dd>{detail.client.name}</dd>
          </div>
          <div>
            <dt>{t('deliveryDate')}</dt>
            <dd>
              <Identifier>{format_list_date(note.date, language)}</Identifier>
            </dd>
          </div>
          <div>
            <dt>{t('deliveryBC')}</dt>
            <dd>
              <Identifier>{detail.source.number}</Identifier>
              {detail.eligibility.source_link && can('orders.view') ? (
                <UxButton variant="ghost" data-action="open-order" onClick={() => open({ page: 'orders', id: detail.source.id })}>
                  {t('deliveryOpenBC')}
                </UxButton>
              ) : null}
            </dd>
          </div>
        </dl>
        {/* A new revision (confirmed, reversed) starts the panel afresh: no preview of the old page stays. */}
        <DeliveryOutputPanel key={note.revision} id={note.id} number={note.number} />
      </section>

      <details className="delivery-card delivery-snapshots">
        <summary>{t('ordersSnapshot')}</summary>
        <div className="delivery-snapshot-grid">
          <SnapshotSection title={t('deliveryCompany')} snapshot={detail.company} without_name={false} />
          <SnapshotSection title={t('deliveryCustomer')} snapshot={detail.client} without_name={true} />
        </div>
      </details>

      <section className="delivery-card" data-card="reception">
        <h2>{t('cxReception')}</h2>
        <dl className="delivery-facts">
          <div>
            <dt>{t('deliveryRecipient')}</dt>
            <dd>{note.recipient_name || '—'}</dd>
          </div>
          <div>
            <dt>{t('deliveryReceived')}</dt>
            <dd>{note.received_date ? <Identifier>{format_list_date(note.received_date, language)}</Identifier> : '—'}</dd>
          </div>
        </dl>
        {note.recipient_capacity || note.recipient_reference ? (
          <p>{[note.recipient_capacity, note.recipient_reference].filter(Boolean).join(' · ')}</p>
        ) : null}
        {note.notes ? <p className="prewrap">{note.notes}</p> : null}
      </section>

      <section className="delivery-card" data-card="lines">
        <h2>{t('cxThisDelivery')}</h2>
        <DataTable label={t('deliveryLines')}>
          <thead>
            <tr>
              <th scope="col">{t('deliveryDescription')}</th>
              <th scope="col">{t('deliveryUnit')}</th>
              <th scope="col" className="numeric">{t('deliveryQuantity')}</th>
            </tr>
          </thead>
          <tbody>
            {detail.lines.map((line) => (
              <tr key={line.id}>
                <td>{line.description}</td>
                <td>{line.unit}</td>
                <td className="numeric">
                  <Identifier>{format_quantity(line.quantity_milli, language)}</Identifier>
                </td>
              </tr>
            ))}
          </tbody>
        </DataTable>
      </section>

      <div className="delivery-card">
        <OrderDeliveryProgress orderId={note.order_id} reloadKey={`${note.revision}:${detail.source.revision}:${progress_counter}`} />
      </div>

      <section className="delivery-card" data-card="invoicing">
        <h2>{t('cxInvoicing')}</h2>
        {!can('invoices.view') ? (
          <p>{t('cxInvoiceRestricted')}</p>
        ) : !association ? (
          <p>{t('cxInvoiceUnknown')}</p>
        ) : (
          <div className="ux-actions">
            <StatusBadge
              domain="document"
              tone={association.state === 'unclaimed' ? 'neutral' : 'positive'}
              label={t(association.state === 'reserved' ? 'cxInvoiceReserved' : association.state === 'validated' ? 'cxInvoiceValidated' : 'cxInvoiceUnclaimed')}
            />
            {association.invoice ? (
              <UxButton data-action="open-invoice" onClick={() => association.invoice && open({ page: 'invoices', id: association.invoice.id })}>
                <DocumentKindIcon kind="invoices" />
                {association.invoice.number ? <Identifier>{association.invoice.number}</Identifier> : t('draft')}
                <span>{t('cxOpenInvoice')}</span>
              </UxButton>
            ) : null}
          </div>
        )}
        {invoicing && note.status === 'confirmed' && can('invoices.view') && association?.state === 'unclaimed'
          ? invoicing(note.order_id, note.id, set_invoicing_dirty, () => set_reload((n) => n + 1))
          : null}
      </section>

      <section className="delivery-card" data-card="actions">
        <h2>{t('cxOtherActions')}</h2>
        <div className="ux-actions">
          {detail.eligibility.edit && can('orders.view') && can('deliveries.manage') ? (
            <UxButton data-action="edit" disabled={locked} onClick={() => onEdit(detail)}>
              {t('deliveryEdit')}
            </UxButton>
          ) : null}
          {action_buttons.map((name) => (
            <UxButton
              key={name}
              data-action={name}
              variant={name === 'confirm' ? 'primary' : name === 'close_remaining' ? 'secondary' : 'danger'}
              disabled={locked}
              onClick={() => open_action(name)}
            >
              {t(`deliveryAction_${name}`)}
            </UxButton>
          ))}
        </div>
        {history.length > 0 && can('deliveries.reverse') ? (
          <div className="delivery-reversals">
            <h3>{t('deliveryHistory')}</h3>
            <ul>
              {history.map((entry, index) => (
                <li key={`${entry.created_at}:${index}`}>
                  <Identifier>{format_date_time(entry.created_at, language === 'ar' ? 'ar-MA' : 'fr-MA')}</Identifier>
                  {' · '}
                  {entry.reason}
                </li>
              ))}
            </ul>
          </div>
        ) : null}
      </section>

      {!dialog_open && load_error !== null ? (
        <p role="alert" className="delivery-alert">
          {error_message_of(load_error)}
        </p>
      ) : null}

      <ConfirmDialog
        open={dialog_open && !discard}
        title={action ? t(`deliveryAction_${action}`) : ''}
        description={
          action === 'confirm' ? t('deliveryConfirmNotice') : action === 'close_remaining' ? t('deliveryCloseNotice') : t('deliveryReasonNotice')
        }
        confirmLabel={t('deliveryProceed')}
        cancelLabel={t('deliveryBack')}
        danger={action !== 'confirm'}
        busy={busy}
        confirmDisabled={confirm_disabled}
        onConfirm={() => void perform()}
        onClose={request_close}
      >
        {form ? (
          <div className="delivery-action-form" data-action-form={action ?? ''}>
            {action === 'confirm' ? (
              <>
                <FormField label={t('deliveryRecipient')} required>
                  <input name="recipient_name" maxLength={TEXT_LIMIT} disabled={busy} value={form.recipient_name} onChange={set_field('recipient_name')} />
                </FormField>
                <FormField label={t('deliveryReceived')} required>
                  <DateInput name="received_date" disabled={busy} value={form.received_date} onChange={set_field('received_date')} />
                </FormField>
                <FormField label={t('deliveryCapacity')}>
                  <input name="recipient_capacity" maxLength={TEXT_LIMIT} disabled={busy} value={form.recipient_capacity} onChange={set_field('recipient_capacity')} />
                </FormField>
                <FormField label={t('deliveryReference')}>
                  <input name="recipient_reference" maxLength={TEXT_LIMIT} disabled={busy} value={form.recipient_reference} onChange={set_field('recipient_reference')} />
                </FormField>
                <FormField label={t('deliveryNotes')}>
                  <input name="notes" maxLength={NOTES_LIMIT} disabled={busy} value={form.notes} onChange={set_field('notes')} />
                </FormField>
              </>
            ) : (
              <FormField label={t('deliveryReason')} required>
                <textarea name="reason" maxLength={NOTES_LIMIT} rows={4} disabled={busy} value={form.reason} onChange={set_field('reason')} />
              </FormField>
            )}
            {action_error !== null ? (
              <p role="alert" className="delivery-alert" data-action-error={error_code_of(action_error) ?? ''}>
                {error_message_of(action_error)}
              </p>
            ) : null}
            {stale ? (
              <div role="alert" className="delivery-alert delivery-stale" data-stale="">
                <p>{t('deliveryStale')}</p>
                <UxButton data-action="reload" onClick={reload_from_stale}>
                  {t('deliveryReload')}
                </UxButton>
              </div>
            ) : null}
          </div>
        ) : null}
      </ConfirmDialog>

      <ConfirmDialog
        open={dialog_open && discard}
        title={t('formDirtyTitle')}
        description={t('formDirtyBody')}
        confirmLabel={t('formLeave')}
        cancelLabel={t('formContinue')}
        onConfirm={close_action}
        onClose={() => set_discard(false)}
      />
    </div>
  );
}
