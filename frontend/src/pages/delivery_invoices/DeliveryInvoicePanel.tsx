// Invoicing from delivery notes: confirmed notes of one order are ticked, previewed and made into a
// draft invoice that reserves them; that invoice is then released, reserved again or validated.
// Every request goes through the shell's request function; failures stay in the panel's own alert.
// A write repeated with unchanged input carries the same request id, so a retry after a lost or
// refused answer is recognised by the back end instead of being done twice.
import { X } from 'lucide-react';
import { useEffect, useId, useRef, useState } from 'react';
import { ConfirmDialog, DateInput, FormField, Identifier, StatusBadge, UxButton } from '../../components';
import { format_list_date, format_money, format_quantity } from '../../format';
import { error_code_of, error_message_of, useTranslation } from '../../i18n';
import { new_uuid, today_local, use_shell } from '../../lib';
import {
  TEXT_LIMIT,
  fetch_detail,
  fetch_preview,
  fetch_sources,
  find_later_invoices,
  send_write,
  type DeliveryInvoiceDetail,
  type Preview,
  type SourceRow,
  type WriteOperation,
} from './api';
import type { DeliveryInvoicePanelProps } from './types';
import './delivery_invoices.css';

type Confirmation = 'close' | 'validate' | 'release';

interface Memo {
  fingerprint: string;
  request_id: string;
}

// Left-to-right isolation for a number set inside a sentence of either direction.
const isolate = (value: string) => `\u2066${value}\u2069`;

// The one order whose notes may be ticked now: that of the first ticked row in list order.
export function selected_order(sources: readonly SourceRow[], selection: readonly string[]): string | null {
  return sources.find((row) => selection.includes(row.id))?.order_id ?? null;
}

export function DeliveryInvoicePanel({ invoiceId, orderId, deliveryId, dirty, onChanged }: DeliveryInvoicePanelProps) {
  const { t, language } = useTranslation();
  const { can, open: open_target, run } = use_shell();
  const title_id = useId();
  const [open, set_open] = useState(invoiceId !== undefined);
  const [sources, set_sources] = useState<SourceRow[] | null>(null);
  const [selection, set_selection] = useState<string[]>([]);
  const [date, set_date] = useState(() => today_local());
  const [due_date, set_due_date] = useState('');
  const [notes, set_notes] = useState('');
  const [preview, set_preview] = useState<Preview | null>(null);
  const [detail, set_detail] = useState<DeliveryInvoiceDetail | null>(null);
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState<string | null>(null);
  const [reason, set_reason] = useState('');
  const [confirmation, set_confirmation] = useState<Confirmation | null>(null);
  const [reloads, set_reloads] = useState(0);
  const in_flight = useRef(false);
  const memo = useRef<Memo | null>(null);
  const mounted = useRef(true);
  // Raised by every change of the choices: a preview answered for older choices is dropped.
  const choices = useRef(0);
  const shown = useRef<DeliveryInvoiceDetail | null>(null);
  shown.current = detail;
  const report_dirty = useRef(dirty);
  report_dirty.current = dirty;

  const may_show = can('deliveries.view') && can('invoices.view');
  const may_act = may_show && can('deliveries.invoice') && can('invoices.manage');
  const may_validate = may_act && can('invoices.validate');
  const active = open && may_show && (invoiceId !== undefined || may_act);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!active) return;
    let current = true;
    // Once an invoice was made here, a retry reads that invoice again, not the list of notes.
    const target = invoiceId ?? shown.current?.document.id ?? null;
    set_error(null);
    set_busy(true);
    in_flight.current = true;
    const loading: Promise<void> = target
      ? fetch_detail(run, target).then((loaded) => {
          if (current) set_detail(loaded);
        })
      : fetch_sources(run, orderId ?? null).then((rows) => {
          if (!current) return;
          set_sources(rows);
          if (deliveryId !== undefined && rows.some((row) => row.id === deliveryId)) {
            choices.current += 1;
            set_selection([deliveryId]);
            set_preview(null);
            report_dirty.current?.(true);
          } else {
            // A note taken meanwhile by another invoice cannot stay ticked.
            set_selection((chosen) => {
              const kept = chosen.filter((id) => rows.some((row) => row.id === id));
              if (kept.length !== chosen.length) {
                choices.current += 1;
                set_preview(null);
              }
              return kept.length === chosen.length ? chosen : kept;
            });
          }
        });
    loading
      .catch((failure: unknown) => {
        if (current) set_error(error_message_of(failure));
      })
      .finally(() => {
        if (!current) return;
        in_flight.current = false;
        set_busy(false);
      });
    return () => {
      current = false;
      in_flight.current = false;
      set_busy(false);
    };
  }, [active, invoiceId, orderId, deliveryId, reloads]);

  if (!may_show || (invoiceId === undefined && !may_act)) return null;

  if (!open) {
    return (
      <UxButton variant="primary" data-action="delivery-invoice-open" onClick={() => set_open(true)}>
        {t(deliveryId !== undefined ? 'diBillThis' : 'diNew')}
      </UxButton>
    );
  }

  const change_choices = () => {
    choices.current += 1;
    set_preview(null);
  };

  const toggle = (id: string, ticked: boolean) => {
    change_choices();
    const next = ticked ? (selection.includes(id) ? selection : [...selection, id]) : selection.filter((chosen) => chosen !== id);
    set_selection(next);
    dirty?.(next.length > 0);
  };

  const preview_args = (): Record<string, unknown> => {
    const args: Record<string, unknown> = { delivery_ids: selection, date };
    if (due_date !== '') args.due_date = due_date;
    args.notes = notes;
    args.conditions = '';
    return args;
  };

  // After a refused write the shown invoice is read again, so a stale revision gives way to the
  // current one; a failure of that reading leaves the refusal's message as it is.
  const reload_shown = async () => {
    const current = shown.current;
    if (!current) return;
    try {
      const fresh = await fetch_detail(run, current.document.id);
      if (mounted.current) set_detail(fresh);
    } catch {
      // The refusal already shows; the retry button reads again.
    }
  };

  const message_of = async (operation: WriteOperation, failure: unknown, current: DeliveryInvoiceDetail | null): Promise<string> => {
    if (operation === 'release' && current && error_code_of(failure) === 'ROUNDING_CONFLICT') {
      try {
        const later = await find_later_invoices(run, current);
        const numbers = later.map((invoice) => invoice.number).filter((number): number is string => number !== null);
        if (numbers.length > 0) return t('diReleaseLaterFirst', { numbers: numbers.map(isolate).join(', ') });
      } catch {
        // Without the name, the general explanation still says what is wrong.
      }
    }
    return error_message_of(failure);
  };

  const do_preview = async () => {
    if (in_flight.current) return;
    in_flight.current = true;
    set_busy(true);
    set_error(null);
    const asked = choices.current;
    try {
      const reply = await fetch_preview(run, preview_args());
      if (mounted.current && asked === choices.current) set_preview(reply);
    } catch (failure) {
      if (mounted.current) set_error(error_message_of(failure));
      await reload_shown();
    } finally {
      in_flight.current = false;
      if (mounted.current) set_busy(false);
    }
  };

  const write = async (operation: WriteOperation) => {
    if (in_flight.current) return;
    in_flight.current = true;
    set_busy(true);
    set_error(null);
    const current = shown.current;
    try {
      let args: Record<string, unknown>;
      if (operation === 'create') {
        args = preview_args();
      } else {
        if (!current) throw new Error('INVALID_INPUT');
        args = { invoice_id: current.document.id, expected_revision: current.batch.revision };
        if (operation === 'release') args.reason = reason.trim();
      }
      const fingerprint = JSON.stringify([operation, args]);
      if (memo.current?.fingerprint !== fingerprint) memo.current = { fingerprint, request_id: new_uuid() };
      const reply = await send_write(run, operation, { ...args, request_id: memo.current.request_id });
      memo.current = null;
      if (!mounted.current) return;
      set_detail(reply);
      set_confirmation(null);
      set_reason('');
      dirty?.(false);
      onChanged?.();
    } catch (failure) {
      const message = await message_of(operation, failure, current);
      if (mounted.current) set_error(message);
      await reload_shown();
    } finally {
      in_flight.current = false;
      if (mounted.current) set_busy(false);
    }
  };

  const close_now = () => {
    choices.current += 1;
    set_selection([]);
    set_preview(null);
    set_confirmation(null);
    set_detail(null);
    set_sources(null);
    set_error(null);
    set_reason('');
    memo.current = null;
    dirty?.(false);
    set_open(false);
  };

  const ask_close = () => {
    if (selection.length > 0 && detail === null) set_confirmation('close');
    else close_now();
  };

  const chosen_order = sources ? selected_order(sources, selection) : null;
  const due_before_date = due_date !== '' && date !== '' && due_date < date;
  const may_preview = !busy && selection.length > 0 && date !== '' && !due_before_date;
  const may_create = !busy && preview !== null && selection.length > 0;

  const confirm_texts: Record<Confirmation, { title: string; body: string; label: string }> = {
    close: { title: t('diDiscard'), body: t('diConfirmDiscard'), label: t('close') },
    validate: { title: t('diConfirm'), body: t('diConfirmValidation'), label: t('diValidate') },
    release: { title: t('diConfirm'), body: t('diConfirmRelease'), label: t('diRelease') },
  };
  const pending = confirmation ? confirm_texts[confirmation] : null;

  return (
    <section
      className="delivery-invoice-workflow"
      aria-labelledby={title_id}
      aria-busy={busy ? 'true' : 'false'}
      dir={language === 'ar' ? 'rtl' : 'ltr'}
      data-view={detail ? 'detail' : 'selection'}
    >
      <header className="di-header">
        <h2 id={title_id}>{t('diTitle')}</h2>
        {invoiceId === undefined ? (
          <UxButton variant="ghost" data-action="delivery-invoice-close" disabled={busy} onClick={ask_close}>
            <X size={16} aria-hidden="true" />
            {t('close')}
          </UxButton>
        ) : null}
      </header>

      {error !== null && confirmation === null ? (
        <div role="alert" className="di-alert">
          <p>{error}</p>
          <UxButton data-action="delivery-invoice-retry" disabled={busy} onClick={() => set_reloads((n) => n + 1)}>
            {t('deliveryRetry')}
          </UxButton>
        </div>
      ) : null}
      {busy ? (
        <p role="status" className="di-loading">
          {t('loading')}
        </p>
      ) : null}

      {detail ? (
        <DetailView
          detail={detail}
          busy={busy}
          may_act={may_act}
          may_validate={may_validate}
          reason={reason}
          on_reason={set_reason}
          on_validate={() => set_confirmation('validate')}
          on_release={() => set_confirmation('release')}
          on_reacquire={() => void write('reacquire')}
          on_open={() => open_target({ page: 'invoices', id: detail.document.id })}
        />
      ) : (
        <div className="di-selection">
          <p className="di-policy">{t('diPolicy')}</p>
          {sources === null ? null : sources.length === 0 ? (
            <p className="di-empty">{t('diEmpty')}</p>
          ) : (
            <div role="group" aria-label={t('diSelect')} className="di-table-wrap">
              <table className="ux-table di-sources">
                <thead>
                  <tr>
                    <th scope="col">{t('diSelect')}</th>
                    <th scope="col">{t('diColumnBL')}</th>
                    <th scope="col">{t('diColumnBC')}</th>
                    <th scope="col">{t('client')}</th>
                  </tr>
                </thead>
                <tbody>
                  {sources.map((row) => {
                    const ticked = selection.includes(row.id);
                    const other_order = chosen_order !== null && row.order_id !== chosen_order;
                    return (
                      <tr key={row.id} data-delivery-id={row.id} aria-selected={ticked}>
                        <td>
                          <input
                            type="checkbox"
                            name={`di-select-${row.id}`}
                            aria-label={`${t('diSelect')} ${row.number}`}
                            checked={ticked}
                            disabled={busy || other_order}
                            onChange={(event) => toggle(row.id, event.target.checked)}
                          />
                        </td>
                        <td>
                          <Identifier>{row.number}</Identifier>
                        </td>
                        <td>
                          <Identifier>{row.order_number}</Identifier>
                        </td>
                        <td>
                          <bdi>{row.client ?? '—'}</bdi>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
          <fieldset className="di-invoice-data">
            <legend>{t('diInvoiceData')}</legend>
            <div className="di-fields">
              <FormField label={t('date')} required>
                <DateInput
                  name="di-date"
                  value={date}
                  onChange={(event) => {
                    change_choices();
                    set_date(event.target.value);
                  }}
                />
              </FormField>
              <FormField label={t('due_date')}>
                <DateInput
                  name="di-due-date"
                  min={date || undefined}
                  value={due_date}
                  onChange={(event) => {
                    change_choices();
                    set_due_date(event.target.value);
                  }}
                />
              </FormField>
              <FormField label={t('notes')} className="di-notes">
                <textarea
                  name="di-notes"
                  maxLength={TEXT_LIMIT}
                  rows={2}
                  value={notes}
                  onChange={(event) => {
                    change_choices();
                    set_notes(event.target.value);
                  }}
                />
              </FormField>
            </div>
          </fieldset>
          {preview ? (
            <div className="di-preview" data-preview-total={preview.total_cents}>
              <p>
                <span>{t('diPreviewTotal')}</span> <Identifier>{format_money(preview.total_cents, language)}</Identifier>
              </p>
              <p className="ux-helper">{t('diPreviewOnly')}</p>
            </div>
          ) : null}
          <div className="ux-actions di-actions">
            <UxButton data-action="delivery-invoice-preview" disabled={!may_preview} onClick={() => void do_preview()}>
              {t('preview')}
            </UxButton>
            <UxButton variant="primary" data-action="delivery-invoice-create" disabled={!may_create} onClick={() => void write('create')}>
              {t('diCreate')}
            </UxButton>
          </div>
        </div>
      )}

      <ConfirmDialog
        open={pending !== null}
        title={pending?.title ?? ''}
        description={pending?.body}
        confirmLabel={pending?.label ?? ''}
        danger={confirmation === 'release'}
        busy={busy}
        onClose={() => {
          if (!busy) set_confirmation(null);
        }}
        onConfirm={() => {
          if (confirmation === 'close') close_now();
          else if (confirmation === 'validate') void write('validate');
          else if (confirmation === 'release') void write('release');
        }}
      >
        {error !== null ? (
          <p role="alert" className="inline-error di-dialog-error">
            {error}
          </p>
        ) : null}
      </ConfirmDialog>
    </section>
  );
}

interface DetailViewProps {
  detail: DeliveryInvoiceDetail;
  busy: boolean;
  may_act: boolean;
  may_validate: boolean;
  reason: string;
  on_reason: (reason: string) => void;
  on_validate: () => void;
  on_release: () => void;
  on_reacquire: () => void;
  on_open: () => void;
}

function DetailView({ detail, busy, may_act, may_validate, reason, on_reason, on_validate, on_release, on_reacquire, on_open }: DetailViewProps) {
  const { t, language } = useTranslation();
  const state = detail.batch.state;
  return (
    <div className="di-detail" data-batch-state={state} data-revision={detail.batch.revision}>
      <div className="di-detail-heading">
        <p className="di-number">
          <Identifier>{detail.document.number ?? '—'}</Identifier>
        </p>
        <span role="status">
          <StatusBadge domain="document" tone={state === 'validated' ? 'positive' : state === 'released' ? 'warning' : 'neutral'} label={t(`diState_${state}`)} />
        </span>
      </div>
      <p className="di-source-order">
        <span>{t('diSourceBC')}</span> <Identifier>{detail.source_order?.number ?? '—'}</Identifier>
      </p>
      <ul className="di-deliveries">
        {detail.deliveries.map((note) => (
          <li key={note.delivery_id} data-delivery-id={note.delivery_id}>
            <Identifier>{note.number}</Identifier> · <Identifier>{format_list_date(note.date, language)}</Identifier>
          </li>
        ))}
      </ul>
      <div className="di-table-wrap" tabIndex={0}>
        <table className="ux-table di-lines">
          <caption>{t('diLines')}</caption>
          <thead>
            <tr>
              <th scope="col">{t('description')}</th>
              <th scope="col" className="ux-numeric">
                {t('quantity')}
              </th>
              <th scope="col" className="ux-numeric">
                {t('total')}
              </th>
            </tr>
          </thead>
          <tbody>
            {detail.lines.map((line) => (
              <tr key={line.id}>
                <td>
                  <bdi>{line.description}</bdi>
                </td>
                <td className="ux-numeric">
                  {/* The unit follows the number in its own script's direction. */}
                  <bdi>
                    <Identifier>{format_quantity(line.quantity_milli, language)}</Identifier> {line.unit}
                  </bdi>
                </td>
                <td className="ux-numeric">
                  <Identifier>{format_money(line.total_cents, language)}</Identifier>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p className="di-total">
        <span>{t('total')}</span> <Identifier>{detail.total_cents === null ? '—' : format_money(detail.total_cents, language)}</Identifier>
      </p>
      <p className="ux-helper di-immutable">{t('diImmutable')}</p>
      <div className="di-detail-actions">
        {state === 'reserved' && may_validate ? (
          <UxButton variant="primary" data-action="delivery-invoice-validate" disabled={busy} onClick={on_validate}>
            {t('diValidate')}
          </UxButton>
        ) : null}
        {state === 'reserved' && may_act ? (
          <div className="di-release">
            <FormField label={t('diReason')}>
              <textarea name="di-reason" rows={2} maxLength={TEXT_LIMIT} value={reason} onChange={(event) => on_reason(event.target.value)} />
            </FormField>
            <UxButton variant="danger" data-action="delivery-invoice-release" disabled={busy || reason.trim() === ''} onClick={on_release}>
              {t('diRelease')}
            </UxButton>
          </div>
        ) : null}
        {state === 'released' && may_act ? (
          <UxButton data-action="delivery-invoice-reacquire" disabled={busy} onClick={on_reacquire}>
            {t('diReacquire')}
          </UxButton>
        ) : null}
        <UxButton data-action="delivery-invoice-open-invoice" onClick={on_open}>
          {t('diOpen')}
        </UxButton>
      </div>
    </div>
  );
}
