// One order as stored: its identities, lines and totals, its output panel, the delivery progress
// drawn by the delivery screens, and for a draft the edit and confirm actions.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  ConfirmDialog,
  DataTable,
  DateText,
  DocumentKindIcon,
  FinancialSummary,
  Identifier,
  StatusBadge,
  UxButton,
} from '../../components';
import { format_fixed, format_money, format_quantity } from '../../format';
import { error_code_of, error_message_of, useTranslation } from '../../i18n';
import { IdempotencyKey, OrderOutputPanel, use_shell, use_submit } from '../../lib';
import { confirm_order, fetch_order_detail, INVALID_ORDER_DATA, type OrderDetail, type Row } from './api';
import { STATUS_BADGE } from './status';

export interface OrderDetailPanelProps {
  id: string;
  onBack: () => void;
  onEdit?: (detail: OrderDetail) => void;
  renderDeliveryProgress?: (orderId: string, reloadKey: number) => ReactNode;
}

const IDENTITY_MEMBERS = ['address', 'city', 'country', 'ice', 'if_number', 'rc'] as const;

export const TOTAL_ROWS = [
  ['cxDiscountAmount', 'discount_cents'],
  ['ordersNet', 'net_cents'],
  ['ordersVat', 'tax_cents'],
  ['ordersTotal', 'total_cents'],
] as const;

export function may_edit_lines(detail: OrderDetail, can: (permission: string) => boolean): boolean {
  return can('catalog.view') || detail.lines.every((line) => line.item_type === 'descriptive');
}

export function OrderDetailPanel({ id, onBack, onEdit, renderDeliveryProgress }: OrderDetailPanelProps) {
  const { t, language } = useTranslation();
  const { can, run } = use_shell();
  const [detail, set_detail] = useState<OrderDetail | null>(null);
  const [failure, set_failure] = useState<string | null>(null);
  const [loads, set_loads] = useState(0);
  const [confirming, set_confirming] = useState(false);
  const { busy: confirm_busy, submit: submit_once, running } = use_submit();
  const [confirm_failure, set_confirm_failure] = useState<{ text: string; conflict: boolean } | null>(null);
  const confirm_key = useRef(new IdempotencyKey());
  const title_ref = useRef<HTMLHeadingElement>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    set_detail(null);
    set_failure(null);
    fetch_order_detail(run, id).then(
      (loaded) => {
        if (!current) return;
        set_detail(loaded);
      },
      (caught) => current && set_failure(error_message_of(caught)),
    );
    return () => {
      current = false;
    };
  }, [id, loads]);

  useEffect(() => {
    if (detail || failure) title_ref.current?.focus();
  }, [detail, failure]);

  const reload = useCallback(() => set_loads((n) => n + 1), []);

  const confirm = async () => {
    if (!detail || running() || !can('orders.confirm') || !can('orders.view')) return;
    const revision = Number(detail.order.revision);
    if (!Number.isSafeInteger(revision)) {
      set_confirm_failure({ text: error_message_of(new Error(INVALID_ORDER_DATA)), conflict: false });
      return;
    }
    const request = { id: detail.order.id, expected_revision: revision };
    await submit_once(async () => {
      set_confirm_failure(null);
      try {
        await confirm_order(run, { ...request, request_id: confirm_key.current.for(request) });
        if (!mounted.current) return;
        confirm_key.current.reset();
        set_confirming(false);
        reload();
      } catch (caught) {
        if (mounted.current) set_confirm_failure({ text: error_message_of(caught), conflict: error_code_of(caught) === 'REVISION_CONFLICT' });
      }
    });
  };

  const heading = (
    <h2 ref={title_ref} tabIndex={-1} className="commercial-heading">
      <DocumentKindIcon kind="orders" /> {t('orders')}
    </h2>
  );

  if (failure) {
    return (
      <article className="orders-detail">
        <UxButton onClick={onBack}>{t('ordersBack')}</UxButton>
        {heading}
        <div role="alert" className="orders-failure">
          <p className="inline-error">{failure}</p>
          <UxButton onClick={reload}>{t('ordersRetry')}</UxButton>
        </div>
      </article>
    );
  }
  if (!detail) {
    return (
      <article className="orders-detail">
        <UxButton onClick={onBack}>{t('ordersBack')}</UxButton>
        <p className="loading-state" role="status">
          {t('ordersLoading')}
        </p>
      </article>
    );
  }

  const { order, lines, totals, client, company } = detail;
  const draft = order.status === 'draft';
  const manual = detail.catalogue_metadata_provenance === 'manual_draft';
  const from_quotation = !manual;
  const badge = STATUS_BADGE[order.status];
  const can_edit = draft && manual && onEdit !== undefined && can('orders.manage') && can('clients.view') && may_edit_lines(detail, can);
  const can_confirm = draft && can('orders.confirm') && can('orders.view');
  let source: ReactNode;
  if (detail.source_quote) {
    source = (
      <>
        <DocumentKindIcon kind="quotations" /> {t('ordersSource')} <Identifier>{detail.source_quote.number}</Identifier>
      </>
    );
  } else if (typeof order.source_quote_id === 'string') source = t('ordersSourceReadOnly');
  else source = t('cxManual');

  return (
    <article className="orders-detail">
      <UxButton onClick={onBack}>{t('ordersBack')}</UxButton>
      {heading}
      <section className="commercial-card">
        <p className="orders-number">
          {order.number ? <Identifier>{order.number}</Identifier> : t('ordersUnnumbered')}{' '}
          <StatusBadge domain="document" tone={badge.tone} label={t(badge.label)} />
        </p>
        <p className="commercial-context">
          <strong>{client.name as string}</strong> · <DateText value={order.date} />
          {order.expected_date ? (
            <>
              {' '}
              · {t('ordersExpected')} <DateText value={order.expected_date} />
            </>
          ) : null}
        </p>
        <p className="commercial-context orders-source">{source}</p>
        {draft && (can_edit || can_confirm) ? (
          <div className="ux-actions orders-draft-actions">
            {can_edit ? (
              <UxButton data-action="edit-order" onClick={() => onEdit?.(detail)}>
                {t('ordersEdit')}
              </UxButton>
            ) : null}
            {can_confirm ? (
              <UxButton
                variant="primary"
                data-action="confirm-order"
                onClick={() => {
                  set_confirm_failure(null);
                  set_confirming(true);
                }}
              >
                {t('ordersConfirm')}
              </UxButton>
            ) : null}
          </div>
        ) : null}
        {from_quotation ? <p className="orders-note">{t('ordersSourceReadOnly')}</p> : null}
      </section>
      {renderDeliveryProgress ? renderDeliveryProgress(order.id, loads) : null}
      <OrderOutputPanel key={`${order.id}:${String(order.revision)}:${language}`} id={order.id} number={order.number} />
      <section className="order-commercial">
        <h3>{t('cxCommercial')}</h3>
        <h4>{t('ordersSnapshot')}</h4>
        <div className="orders-identities">
          <Identity title={t('ordersCompany')} value={company} />
          <Identity title={t('ordersCustomer')} value={client} />
        </div>
        <DataTable label={t('ordersLines')}>
          <thead>
            <tr>
              <th scope="col" className="order-lines-col-description">{t('ordersDescription')}</th>
              <th scope="col" className="order-lines-col-quantity">{t('ordersQuantity')}</th>
              <th scope="col" className="order-lines-col-amount">{t('ordersPrice')}</th>
              <th scope="col" className="order-lines-col-rate">{t('ordersDiscount')}</th>
              <th scope="col" className="order-lines-col-rate">{t('ordersTax')}</th>
              <th scope="col" className="order-lines-col-amount">{t('ordersTotal')}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((line) => (
              <tr key={line.id}>
                <td className="order-lines-cell-description">{line.description}</td>
                <td className="order-lines-cell-number">
                  <Identifier>{format_quantity(line.quantity_milli, language)}</Identifier> {line.unit}
                </td>
                <td className="order-lines-cell-number">
                  <Identifier>{format_money(line.price_cents, language)}</Identifier>
                </td>
                <td className="order-lines-cell-number">
                  <Identifier>{format_fixed(BigInt(line.discount_bp), 2)} %</Identifier>
                </td>
                <td className="order-lines-cell-number">
                  <Identifier>{format_fixed(BigInt(line.tax_bp), 2)} %</Identifier>
                </td>
                <td className="order-lines-cell-number">
                  <Identifier>{format_money(line.total_cents, language)}</Identifier>
                </td>
              </tr>
            ))}
          </tbody>
        </DataTable>
        <FinancialSummary value={totals as Row} rows={TOTAL_ROWS} />
        {from_quotation ? <p className="orders-note">{t('ordersOrigin')}</p> : null}
        {order.notes ? (
          <section className="orders-text">
            <h4>{t('ordersNotes')}</h4>
            <p>{order.notes}</p>
          </section>
        ) : null}
        {order.conditions ? (
          <section className="orders-text">
            <h4>{t('ordersConditions')}</h4>
            <p>{order.conditions}</p>
          </section>
        ) : null}
      </section>
      <ConfirmDialog
        open={confirming}
        title={t('ordersConfirm')}
        description={t('ordersConfirmBody')}
        confirmLabel={t('ordersConfirm')}
        cancelLabel={t('ordersConfirmCancel')}
        busy={confirm_busy}
        onConfirm={() => void confirm()}
        onClose={() => {
          if (!confirm_busy) set_confirming(false);
        }}
      >
        {confirm_failure ? (
          <div role="alert" className="orders-dialog-failure">
            <p className="inline-error">{confirm_failure.text}</p>
            {confirm_failure.conflict ? (
              <UxButton
                onClick={() => {
                  set_confirming(false);
                  reload();
                }}
              >
                {t('ordersReload')}
              </UxButton>
            ) : null}
          </div>
        ) : null}
      </ConfirmDialog>
    </article>
  );
}

// Registration numbers are named, since several of them look alike.
const LABELLED = new Set(['ice', 'if_number', 'rc']);

function Identity({ title, value }: { title: string; value: Row }) {
  const { t } = useTranslation();
  return (
    <section className="orders-identity">
      <h5>{title}</h5>
      <p>
        <strong>
          <bdi>{String(value.name)}</bdi>
        </strong>
      </p>
      {IDENTITY_MEMBERS.filter((member) => value[member] !== undefined && value[member] !== null && value[member] !== '').map((member) =>
        LABELLED.has(member) ? (
          <p key={member}>
            {t(member)} <Identifier>{String(value[member])}</Identifier>
          </p>
        ) : (
          <p key={member}>
            <bdi>{String(value[member])}</bdi>
          </p>
        ),
      )}
    </section>
  );
}
