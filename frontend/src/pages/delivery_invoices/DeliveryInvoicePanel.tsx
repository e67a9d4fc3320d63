// Invoicing from delivery notes: confirmed notes of one order are ticked, previewed and made into a
// draft invoice that reserves them; that invoice is then released, reserved again or validated.
// Every request goes through the shell's request function; failures stay in the panel's own alert.
// A write repeated with unchanged input carries the same request id, so a retry after a lost or
// refused answer is recognised by the back end instead of being done twice.
import { X } from 'lucide-react';
import { useEffect, useId, useReducer, useRef } from 'react';
import { ConfirmDialog, UxButton } from '../../components';
import { error_code_of, error_message_of, useTranslation } from '../../i18n';
import { new_uuid, today_local, use_shell, use_submit } from '../../lib';
import { fetch_detail, fetch_preview, fetch_sources, find_later_invoices, send_write, type DeliveryInvoiceDetail, type WriteOperation } from './api';
import { DetailView } from './DetailView';
import { initial_panel_state, panel_reducer, preview_args, type Confirmation, type PanelAction } from './panel_state';
import { SelectionView } from './SelectionView';
import type { DeliveryInvoicePanelProps } from './types';
import './delivery_invoices.css';

export { selected_order } from './panel_state';

interface Memo {
  fingerprint: string;
  request_id: string;
}

// Left-to-right isolation for a number set inside a sentence of either direction.
const isolate = (value: string) => `\u2066${value}\u2069`;

export function DeliveryInvoicePanel({ invoiceId, orderId, deliveryId, dirty, onChanged }: DeliveryInvoicePanelProps) {
  const { t, language } = useTranslation();
  const { can, open: open_target, run } = use_shell();
  const title_id = useId();
  const [state, dispatch] = useReducer(panel_reducer, undefined, () => initial_panel_state(invoiceId !== undefined, today_local()));
  // One request at a time; the panel's own status line says it is working.
  const { busy: writing, submit, running } = use_submit({ working: null });
  // The request id of the last write attempt, kept while its input is unchanged.
  const memo = useRef<Memo | null>(null);
  // What the panel shows now, for the answers that arrive later.
  const latest = useRef(state);
  latest.current = state;
  const report_dirty = useRef(dirty);
  report_dirty.current = dirty;

  const may_show = can('deliveries.view') && can('invoices.view');
  const may_act = may_show && can('deliveries.invoice') && can('invoices.manage');
  const may_validate = may_act && can('invoices.validate');
  const active = state.open && may_show && (invoiceId !== undefined || may_act);
  const busy = state.loading || writing;

  useEffect(() => {
    if (!active) return;
    let current = true;
    // Once an invoice was made here, a retry reads that invoice again, not the list of notes.
    const target = invoiceId ?? latest.current.detail?.document.id ?? null;
    dispatch({ type: 'load_started' });
    const loading: Promise<void> = target
      ? fetch_detail(run, target).then((loaded) => {
          if (current) dispatch({ type: 'detail_loaded', detail: loaded });
        })
      : fetch_sources(run, orderId ?? null).then((rows) => {
          if (!current) return;
          dispatch({ type: 'sources_loaded', rows, preselect: deliveryId });
          if (deliveryId !== undefined && rows.some((row) => row.id === deliveryId)) report_dirty.current?.(true);
        });
    loading
      .catch((failure: unknown) => {
        if (current) dispatch({ type: 'failed', message: error_message_of(failure) });
      })
      .finally(() => {
        if (current) dispatch({ type: 'load_ended' });
      });
    return () => {
      current = false;
      dispatch({ type: 'load_ended' });
    };
  }, [active, invoiceId, orderId, deliveryId, state.reloads]);

  if (!may_show || (invoiceId === undefined && !may_act)) return null;

  if (!state.open) {
    return (
      <UxButton variant="primary" data-action="delivery-invoice-open" onClick={() => dispatch({ type: 'open' })}>
        {t(deliveryId !== undefined ? 'diBillThis' : 'diNew')}
      </UxButton>
    );
  }

  const toggle = (id: string, ticked: boolean) => {
    const action: PanelAction = { type: 'toggle', id, ticked };
    dispatch(action);
    dirty?.(panel_reducer(state, action).selection.length > 0);
  };

  // After a refused write the shown invoice is read again, so a stale revision gives way to the
  // current one; a failure of that reading leaves the refusal's message as it is.
  const reload_shown = async () => {
    const shown = latest.current.detail;
    if (!shown) return;
    try {
      dispatch({ type: 'detail_loaded', detail: await fetch_detail(run, shown.document.id) });
    } catch {
      // The refusal already shows; the retry button reads again.
    }
  };

  const message_of = async (operation: WriteOperation, failure: unknown, shown: DeliveryInvoiceDetail | null): Promise<string> => {
    if (operation === 'release' && shown && error_code_of(failure) === 'ROUNDING_CONFLICT') {
      try {
        const later = await find_later_invoices(run, shown);
        const numbers = later.map((invoice) => invoice.number).filter((number): number is string => number !== null);
        if (numbers.length > 0) return t('diReleaseLaterFirst', { numbers: numbers.map(isolate).join(', ') });
      } catch {
        // Without the name, the general explanation still says what is wrong.
      }
    }
    return error_message_of(failure);
  };

  const do_preview = () => {
    if (running() || latest.current.loading) return;
    void submit(async () => {
      dispatch({ type: 'clear_error' });
      const asked = latest.current.choices;
      try {
        dispatch({ type: 'previewed', preview: await fetch_preview(run, preview_args(latest.current)), asked });
      } catch (failure) {
        dispatch({ type: 'failed', message: error_message_of(failure) });
        await reload_shown();
      }
    });
  };

  const write = (operation: WriteOperation) => {
    if (running() || latest.current.loading) return;
    void submit(async () => {
      dispatch({ type: 'clear_error' });
      const shown = latest.current.detail;
      try {
        let args: Record<string, unknown>;
        if (operation === 'create') {
          args = preview_args(latest.current);
        } else {
          if (!shown) throw new Error('INVALID_INPUT');
          args = { invoice_id: shown.document.id, expected_revision: shown.batch.revision };
          if (operation === 'release') args.reason = latest.current.reason.trim();
        }
        const fingerprint = JSON.stringify([operation, args]);
        if (memo.current?.fingerprint !== fingerprint) memo.current = { fingerprint, request_id: new_uuid() };
        const reply = await send_write(run, operation, { ...args, request_id: memo.current.request_id });
        memo.current = null;
        dispatch({ type: 'written', detail: reply });
        dirty?.(false);
        onChanged?.();
      } catch (failure) {
        dispatch({ type: 'failed', message: await message_of(operation, failure, shown) });
        await reload_shown();
      }
    });
  };

  const close_now = () => {
    dispatch({ type: 'close' });
    memo.current = null;
    dirty?.(false);
  };

  const { detail, error, confirmation } = state;
  const ask_close = () => {
    if (state.selection.length > 0 && detail === null) dispatch({ type: 'confirm', confirmation: 'close' });
    else close_now();
  };
  const confirm = (which: Confirmation | null) => dispatch({ type: 'confirm', confirmation: which });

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
      <header className="delivery-invoicing-header">
        <h2 id={title_id}>{t('diTitle')}</h2>
        {invoiceId === undefined ? (
          <UxButton variant="ghost" data-action="delivery-invoice-close" disabled={busy} onClick={ask_close}>
            <X size={16} aria-hidden="true" />
            {t('close')}
          </UxButton>
        ) : null}
      </header>

      {error !== null && confirmation === null ? (
        <div role="alert" className="delivery-invoicing-alert">
          <p>{error}</p>
          <UxButton data-action="delivery-invoice-retry" disabled={busy} onClick={() => dispatch({ type: 'retry' })}>
            {t('deliveryRetry')}
          </UxButton>
        </div>
      ) : null}
      {busy ? (
        <p role="status" className="delivery-invoicing-loading">
          {t('loading')}
        </p>
      ) : null}

      {detail ? (
        <DetailView
          detail={detail}
          busy={busy}
          may_act={may_act}
          may_validate={may_validate}
          reason={state.reason}
          on_reason={(value) => dispatch({ type: 'reason', value })}
          on_validate={() => confirm('validate')}
          on_release={() => confirm('release')}
          on_reacquire={() => write('reacquire')}
          on_open={() => open_target({ page: 'invoices', id: detail.document.id })}
        />
      ) : (
        <SelectionView state={state} busy={busy} dispatch={dispatch} on_toggle={toggle} on_preview={do_preview} on_create={() => write('create')} />
      )}

      <ConfirmDialog
        open={pending !== null}
        title={pending?.title ?? ''}
        description={pending?.body}
        confirmLabel={pending?.label ?? ''}
        danger={confirmation === 'release'}
        busy={busy}
        onClose={() => {
          if (!busy) confirm(null);
        }}
        onConfirm={() => {
          if (confirmation === 'close') close_now();
          else if (confirmation === 'validate') write('validate');
          else if (confirmation === 'release') write('release');
        }}
      >
        {error !== null ? (
          <p role="alert" className="inline-error delivery-invoicing-dialog-error">
            {error}
          </p>
        ) : null}
      </ConfirmDialog>
    </section>
  );
}
