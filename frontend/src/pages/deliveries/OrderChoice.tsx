// A new delivery note's first section: find a confirmed order with something left to deliver,
// choose it, and see which order it is (its number, state, client and date) with a link to it.
import { useId, type Dispatch } from 'react';
import { FormField, Identifier, StatusBadge, UxButton } from '../../components';
import { format_list_date } from '../../format';
import { useTranslation } from '../../i18n';
import { PAGE_SIZE, type OrderDeliverySources } from './api';
import type { EditorAction, EditorState } from './editor_state';

const ORDER_STATE_KEY = { confirmed: 'ordersConfirmed', closed: 'ordersClosed', draft: 'ordersDraft' } as const;

export interface OrderChoiceProps {
  state: EditorState;
  // The chosen order's lines, once they are that order's.
  sources: OrderDeliverySources | null;
  dispatch: Dispatch<EditorAction>;
  on_open_order: () => void;
}

export function OrderChoice({ state, sources, dispatch, on_open_order }: OrderChoiceProps) {
  const { t, language } = useTranslation();
  const ids = { order: useId(), search: useId() };
  const { order, rows, page, total, search, search_loading, search_loaded, error, context, context_failed } = state;
  const chosen_in_rows = rows.some((row) => row.id === order);
  const show_pager = page > 1 || page * PAGE_SIZE < total;
  const context_matches = context !== null && sources !== null && context.id === order && context.revision === sources.order.revision;
  const context_unavailable = sources !== null && (context_failed || (context !== null && !context_matches));

  return (
    <section className="creation-editor-section delivery-order-choice">
      <div className="creation-section-heading">
        <h2>{t('editorOrderToDeliver')}</h2>
      </div>
      <p className="ux-helper">{t('editorChooseOrderHelp')}</p>
      <div className="delivery-order-search">
        <FormField id={ids.search} label={t('deliveryFindBC')}>
          <input type="search" name="order_search" value={search} onChange={(event) => dispatch({ type: 'search', text: event.target.value })} />
        </FormField>
        <FormField id={ids.order} label={t('deliveryBC')} required>
          <select name="order_id" value={order} onChange={(event) => dispatch({ type: 'choose_order', id: event.target.value })}>
            <option value="">{t('deliveryChoose')}</option>
            {rows.map((row) => (
              <option key={row.id} value={row.id}>
                {`${row.number} — ${row.customer}`}
              </option>
            ))}
            {order !== '' && !chosen_in_rows ? <option value={order}>{sources?.order.number ?? order}</option> : null}
          </select>
        </FormField>
      </div>
      {search_loading ? <p role="status">{t('deliveryLoading')}</p> : null}
      {search_loaded && !search_loading && rows.length === 0 && error === null ? <p role="status">{t('deliveryNoEligible')}</p> : null}
      {show_pager ? (
        <div className="ux-actions">
          <UxButton disabled={page <= 1} onClick={() => dispatch({ type: 'page', page: page - 1 })}>
            {t('deliveryPrevious')}
          </UxButton>
          <UxButton disabled={page * PAGE_SIZE >= total} onClick={() => dispatch({ type: 'page', page: page + 1 })}>
            {t('deliveryNext')}
          </UxButton>
        </div>
      ) : null}
      {sources ? (
        <div className="delivery-order-context" data-order-context="">
          <p>
            <Identifier>{sources.order.number ?? ''}</Identifier>{' '}
            <StatusBadge domain="document" label={t(ORDER_STATE_KEY[sources.order.status])} tone={sources.order.status === 'confirmed' ? 'positive' : 'neutral'} />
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
          <UxButton variant="ghost" data-action="open-order" onClick={on_open_order}>
            {t('deliveryOpenBC')}
          </UxButton>
        </div>
      ) : null}
    </section>
  );
}
