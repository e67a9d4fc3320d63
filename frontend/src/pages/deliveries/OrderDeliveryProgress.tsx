// Where one order stands: ordered, delivered, closed and remaining quantity of each line, and, when
// asked, the delivery notes drawn on it. Each load starts from nothing, so old and new figures never
// mix on screen: a reply is kept with the load it answers and shown only while that load is the
// current one, so a new load shows "loading" from its very first drawing. The section says it is
// busy (aria-busy) until the current load has answered: the table below can still grow under a
// pointer or a reading cursor until then.
import { RefreshCw } from 'lucide-react';
import { useEffect, useId, useState } from 'react';
import './deliveries.css';
import { DataTable, DateText, DocumentKindIcon, Identifier, StatusBadge, UxButton } from '../../components';
import { format_count, format_quantity } from '../../format';
import { useTranslation } from '../../i18n';
import { use_shell } from '../../lib';
import {
  fetch_deliveries_index,
  fetch_delivery_sources,
  status_tone,
  type DeliveryIndex,
  type OrderDeliverySources,
  type QuantityRow,
} from './api';

export interface OrderDeliveryProgressProps {
  orderId: string;
  reloadKey: unknown;
  history?: boolean;
}

export type ProgressBadge = 'cxDraftQuantities' | 'cxClosed' | 'cxComplete' | 'cxPartial' | 'cxPending';

// The first rule that holds names the order's situation; a closed remainder always shows, even
// when everything else was delivered, because it is not a delivery.
export function progress_badge(draft: boolean, lines: readonly QuantityRow[]): { label: ProgressBadge; tone: 'warning' | 'neutral' } {
  const closed = lines.some((line) => line.closed_milli > 0);
  const tone = !draft && closed ? 'warning' : 'neutral';
  if (draft) return { label: 'cxDraftQuantities', tone };
  if (closed) return { label: 'cxClosed', tone };
  if (lines.every((line) => line.delivered_milli === line.ordered_milli)) return { label: 'cxComplete', tone };
  if (lines.some((line) => line.delivered_milli > 0)) return { label: 'cxPartial', tone };
  return { label: 'cxPending', tone };
}

// A reply with the load it answers (order, reload key, history, reload button presses).
interface Answer<T> {
  load: string;
  reply: T;
}

export const HISTORY_ARGS = { page: 1, page_size: 100, search: '', sort: 'date', descending: true } as const;

export function OrderDeliveryProgress({ orderId, reloadKey, history = false }: OrderDeliveryProgressProps) {
  const { t, language } = useTranslation();
  const { can, open, run } = use_shell();
  const heading = useId();
  const [sources_reply, set_sources] = useState<Answer<OrderDeliverySources> | null>(null);
  const [notes_reply, set_notes] = useState<Answer<DeliveryIndex> | null>(null);
  const [sources_failed, set_sources_failed] = useState(false);
  const [notes_failed, set_notes_failed] = useState(false);
  const [counter, set_counter] = useState(0);
  const allowed = can('orders.view') && can('deliveries.view');
  const load = JSON.stringify([orderId, reloadKey, history, counter]);

  useEffect(() => {
    if (!allowed) return;
    let current = true;
    set_sources(null);
    set_notes(null);
    set_sources_failed(false);
    set_notes_failed(false);
    fetch_delivery_sources(run, orderId).then(
      (reply) => current && set_sources({ load, reply }),
      () => current && set_sources_failed(true),
    );
    if (history) {
      fetch_deliveries_index(run, { order_id: orderId, ...HISTORY_ARGS }).then(
        (reply) => {
          if (!current) return;
          // A note of another order in this list means the answer cannot be trusted as this order's.
          if (reply.rows.some((row) => row.order_id !== orderId)) set_notes_failed(true);
          else set_notes({ load, reply });
        },
        () => current && set_notes_failed(true),
      );
    }
    return () => {
      current = false;
    };
  }, [allowed, load]);

  if (!allowed) {
    return (
      <section className="delivery-progress" data-delivery-progress="">
        <p role="alert">{t('cxRestricted')}</p>
      </section>
    );
  }

  const sources = sources_reply !== null && sources_reply.load === load ? sources_reply.reply : null;
  const notes = notes_reply !== null && notes_reply.load === load ? notes_reply.reply : null;
  const loaded = sources !== null && sources.order.id === orderId ? sources : null;
  const busy = (!loaded && !sources_failed) || (history && notes === null && !notes_failed);
  const draft = loaded?.order.status === 'draft';
  const badge = loaded && loaded.lines.length > 0 ? progress_badge(draft, loaded.lines) : null;
  const reload = () => set_counter((n) => n + 1);

  return (
    <section className="delivery-progress" aria-labelledby={heading} aria-busy={busy ? 'true' : undefined} data-delivery-progress="">
      <div className="delivery-card-heading">
        <h2 id={heading}>{t('cxProgress')}</h2>
        <div className="ux-actions">
          <UxButton variant="ghost" disabled={!loaded && !sources_failed} onClick={reload}>
            <RefreshCw size={16} aria-hidden="true" />
            {t('deliveryReload')}
          </UxButton>
          {history && loaded?.eligible && can('deliveries.manage') ? (
            <UxButton variant="primary" data-action="create-delivery" onClick={() => open({ page: 'deliveries', orderId })}>
              <DocumentKindIcon kind="deliveries" />
              {t('cxCreateDelivery')}
            </UxButton>
          ) : null}
        </div>
      </div>
      {sources_failed ? (
        <div role="alert" className="delivery-alert">
          <p>{t('cxUnavailable')}</p>
          <UxButton onClick={reload}>{t('deliveryRetry')}</UxButton>
        </div>
      ) : !loaded ? (
        <p role="status">{t('deliveryLoading')}</p>
      ) : (
        <>
          <p className="ux-helper">{t('cxProgressHelp')}</p>
          {badge ? (
            <p className="delivery-progress-badge" data-progress-badge={badge.label}>
              <StatusBadge domain="document" tone={badge.tone} label={t(badge.label)} />
            </p>
          ) : null}
          {loaded.lines.length > 0 ? (
            <DataTable label={t('cxProgressTable')}>
              <thead>
                <tr>
                  <th scope="col">{t('deliveryDescription')}</th>
                  <th scope="col">{t('deliveryUnit')}</th>
                  <th scope="col" className="numeric">{t('deliveryOrdered')}</th>
                  <th scope="col" className="numeric">{t('deliveryEffective')}</th>
                  <th scope="col" className="numeric">{t('deliveryClosed')}</th>
                  <th scope="col" className="numeric">{t('deliveryRemaining')}</th>
                </tr>
              </thead>
              <tbody>
                {loaded.lines.map((line) => (
                  <tr key={line.order_line_id} data-order-line={line.order_line_id}>
                    <td>{line.description}</td>
                    <td>{line.unit}</td>
                    <td className="numeric">
                      <Identifier>{format_quantity(line.ordered_milli, language)}</Identifier>
                    </td>
                    <td className="numeric">
                      <Identifier>{format_quantity(line.delivered_milli, language)}</Identifier>
                      {line.ordered_milli > 0 ? (
                        <progress
                          className="delivery-progress-bar"
                          max={line.ordered_milli}
                          value={line.delivered_milli}
                          aria-label={`${t('deliveryEffective')} ${line.description}`}
                          aria-valuetext={`${format_quantity(line.delivered_milli, language)} / ${format_quantity(line.ordered_milli, language)} ${line.unit}`}
                        />
                      ) : null}
                    </td>
                    <td className="numeric">
                      <Identifier>{format_quantity(line.closed_milli, language)}</Identifier>
                    </td>
                    <td className="numeric">
                      <Identifier>{format_quantity(line.remaining_milli, language)}</Identifier>
                    </td>
                  </tr>
                ))}
              </tbody>
            </DataTable>
          ) : (
            <p>{t('cxProgressEmpty')}</p>
          )}
        </>
      )}
      {history ? (
        <section className="delivery-history" data-delivery-history="">
          <h3>{t('cxHistory')}</h3>
          {notes_failed ? (
            <p role="alert">{t('cxUnavailable')}</p>
          ) : notes === null ? (
            <p role="status">{t('deliveryLoading')}</p>
          ) : notes.rows.length === 0 ? (
            <p>{t('cxHistoryEmpty')}</p>
          ) : (
            <>
              <p className="ux-helper">
                {t('cxHistoryCount', { shown: format_count(notes.rows.length, language), total: format_count(notes.total, language) })}
              </p>
              <ul className="delivery-history-list">
                {notes.rows.map((row) => (
                  <li key={row.id} data-delivery-id={row.id}>
                    <DocumentKindIcon kind="deliveries" />
                    <span className="delivery-history-number">{row.number ? <Identifier>{row.number}</Identifier> : t('deliveryDraft')}</span>
                    <DateText value={row.date} />
                    <StatusBadge domain="document" tone={status_tone(row.status)} label={t(`deliveryState_${row.status}`)} />
                    <UxButton onClick={() => open({ page: 'deliveries', id: row.id })}>{t('deliveryOpen')}</UxButton>
                  </li>
                ))}
              </ul>
            </>
          )}
        </section>
      ) : null}
    </section>
  );
}
