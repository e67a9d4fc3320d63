// The order route of an accepted quotation, shown inside the quotation's detail: where the
// quotation already leads, and the conversion into an order draft.
import { useEffect, useRef, useState } from 'react';
import { ConfirmDialog, UxButton } from '../../components';
import { error_message_of, useTranslation } from '../../i18n';
import { IdempotencyKey, use_shell, use_submit } from '../../lib';
import { fetch_conversion_state, order_from_quotation, order_id_of, type ConversionState } from './api';
import type { QuotationConversionPanelProps } from './types';

export function QuotationConversionPanel({ quotationId, status, onRoute }: QuotationConversionPanelProps) {
  const { t } = useTranslation();
  const { can, open, run } = use_shell();
  const [state, set_state] = useState<ConversionState | null>(null);
  const [failure, set_failure] = useState<string | null>(null);
  const [loads, set_loads] = useState(0);
  const [dialog, set_dialog] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();
  const [dialog_failure, set_dialog_failure] = useState<string | null>(null);
  const [created_unseen, set_created_unseen] = useState(false);
  const key = useRef(new IdempotencyKey());
  const mounted = useRef(true);
  const on_route = useRef(onRoute);
  on_route.current = onRoute;
  const may_view = can('quotations.view');

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!may_view) return;
    let current = true;
    set_state(null);
    set_failure(null);
    fetch_conversion_state(run, quotationId).then(
      (loaded) => {
        if (!current) return;
        set_state(loaded);
        on_route.current?.(loaded.route);
      },
      (caught) => current && set_failure(error_message_of(caught)),
    );
    return () => {
      current = false;
    };
  }, [quotationId, status, loads, may_view]);

  if (!may_view) return null;

  const convert = async () => {
    if (running() || !state?.eligible_order) return;
    await submit_once(async () => {
      set_dialog_failure(null);
      const request = { quotation_id: quotationId };
      try {
        const reply = await order_from_quotation(run, { ...request, request_id: key.current.for(request) });
        const id = order_id_of(reply);
        key.current.reset();
        if (!mounted.current) return;
        set_dialog(false);
        set_loads((n) => n + 1);
        if (can('orders.view')) open({ page: 'orders', id });
        else set_created_unseen(true);
      } catch (caught) {
        if (!mounted.current) return;
        set_dialog_failure(error_message_of(caught));
        set_loads((n) => n + 1);
      }
    });
  };

  const may_convert =
    state !== null && status === 'accepted' && can('orders.manage') && can('quotations.view') && can('quotations.validate') && state.eligible_order;

  return (
    <section className="quotation-conversion" aria-label={t('ordersConvert')}>
      {failure ? (
        <div role="alert" className="orders-failure">
          <p className="inline-error">{failure}</p>
          <UxButton onClick={() => set_loads((n) => n + 1)}>{t('ordersRetry')}</UxButton>
        </div>
      ) : state === null ? (
        <p className="loading-state" role="status">
          {t('ordersLoading')}
        </p>
      ) : (
        <>
          {state.route === 'order' ? <p className="orders-note">{t('ordersRouteOrder')}</p> : null}
          {state.route === 'invoice' ? <p className="orders-note">{t('ordersRouteInvoice')}</p> : null}
          <div className="ux-actions">
            {state.destination?.kind === 'order' && can('orders.view') ? (
              <UxButton data-action="open-existing-order" onClick={() => state.destination && open({ page: 'orders', id: state.destination.id })}>
                {t('ordersOpenExisting')}
              </UxButton>
            ) : null}
            {may_convert ? (
              <UxButton
                variant="primary"
                data-action="convert-to-order"
                onClick={() => {
                  set_dialog_failure(null);
                  set_dialog(true);
                }}
              >
                {t('ordersConvert')}
              </UxButton>
            ) : null}
          </div>
        </>
      )}
      {created_unseen ? (
        <p role="status" className="orders-note">
          {t('ordersCreatedNoView')}
        </p>
      ) : null}
      <ConfirmDialog
        open={dialog}
        title={t('ordersConvert')}
        description={t('ordersConvertBody')}
        confirmLabel={t('ordersConvert')}
        cancelLabel={t('ordersCancel')}
        confirmDisabled={!state?.eligible_order}
        busy={busy}
        onConfirm={() => void convert()}
        onClose={() => {
          if (!busy) set_dialog(false);
        }}
      >
        {dialog_failure ? (
          <p role="alert" className="inline-error">
            {dialog_failure}
          </p>
        ) : null}
      </ConfirmDialog>
    </section>
  );
}
