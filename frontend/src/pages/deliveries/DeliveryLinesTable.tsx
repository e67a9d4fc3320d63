// The chosen order's lines in a delivery note's editor: tick a line to deliver it, and type its
// quantity. A new note also shows what was ordered, delivered and closed of each line.
import type { Dispatch } from 'react';
import { DataTable, Identifier, NumberInput } from '../../components';
import { format_quantity } from '../../format';
import { useTranslation } from '../../i18n';
import type { OrderDeliverySources } from './api';
import type { EditorAction, Quantities } from './editor_state';

export interface DeliveryLinesTableProps {
  sources: OrderDeliverySources;
  quantities: Quantities;
  creation: boolean;
  invalid: boolean;
  dispatch: Dispatch<EditorAction>;
}

export function DeliveryLinesTable({ sources, quantities, creation, invalid, dispatch }: DeliveryLinesTableProps) {
  const { t, language } = useTranslation();
  return (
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
          {sources.lines.map((line) => {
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
                    onChange={() => dispatch({ type: 'toggle', order_line_id: line.order_line_id, remaining: line.remaining_milli, ticked })}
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
                      onChange={(event) => dispatch({ type: 'quantity', order_line_id: line.order_line_id, text: event.target.value })}
                    />
                  ) : null}
                </td>
              </tr>
            );
          })}
        </tbody>
      </DataTable>
      {invalid ? <p className="ux-field-error">{t('deliveryInvalid')}</p> : null}
      {!sources.eligible ? <p role="alert">{t('deliveryNoEligible')}</p> : null}
    </>
  );
}
