// The panel before an invoice exists: the confirmed notes to tick (one order at a time), the
// invoice's dates and notes, the preview's total, and the preview and create buttons.
import type { Dispatch } from 'react';
import { DateInput, FormField, Identifier, UxButton } from '../../components';
import { format_money } from '../../format';
import { useTranslation } from '../../i18n';
import { TEXT_LIMIT } from './api';
import { selected_order, type PanelAction, type PanelState } from './panel_state';

export interface SelectionViewProps {
  state: PanelState;
  busy: boolean;
  dispatch: Dispatch<PanelAction>;
  on_toggle: (id: string, ticked: boolean) => void;
  on_preview: () => void;
  on_create: () => void;
}

export function SelectionView({ state, busy, dispatch, on_toggle, on_preview, on_create }: SelectionViewProps) {
  const { t, language } = useTranslation();
  const { sources, selection, date, due_date, notes, preview } = state;
  const chosen_order = sources ? selected_order(sources, selection) : null;
  const due_before_date = due_date !== '' && date !== '' && due_date < date;
  const may_preview = !busy && selection.length > 0 && date !== '' && !due_before_date;
  const may_create = !busy && preview !== null && selection.length > 0;

  return (
    <div className="delivery-invoicing-selection">
      <p className="delivery-invoicing-policy">{t('diPolicy')}</p>
      {sources === null ? null : sources.length === 0 ? (
        <p className="delivery-invoicing-empty">{t('diEmpty')}</p>
      ) : (
        <div role="group" aria-label={t('diSelect')} className="delivery-invoicing-table-wrap">
          <table className="ux-table delivery-invoicing-sources">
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
                        name={`delivery-invoicing-select-${row.id}`}
                        aria-label={`${t('diSelect')} ${row.number}`}
                        checked={ticked}
                        disabled={busy || other_order}
                        onChange={(event) => on_toggle(row.id, event.target.checked)}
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
      <fieldset className="delivery-invoicing-invoice-data">
        <legend>{t('diInvoiceData')}</legend>
        <div className="delivery-invoicing-fields">
          <FormField label={t('date')} required>
            <DateInput
              name="delivery-invoicing-date"
              value={date}
              onChange={(event) => dispatch({ type: 'choice', field: 'date', value: event.target.value })}
            />
          </FormField>
          <FormField label={t('due_date')}>
            <DateInput
              name="delivery-invoicing-due-date"
              min={date || undefined}
              value={due_date}
              onChange={(event) => dispatch({ type: 'choice', field: 'due_date', value: event.target.value })}
            />
          </FormField>
          <FormField label={t('notes')} className="delivery-invoicing-notes">
            <textarea
              name="delivery-invoicing-notes"
              maxLength={TEXT_LIMIT}
              rows={2}
              value={notes}
              onChange={(event) => dispatch({ type: 'choice', field: 'notes', value: event.target.value })}
            />
          </FormField>
        </div>
      </fieldset>
      {preview ? (
        <div className="delivery-invoicing-preview" data-preview-total={preview.total_cents}>
          <p>
            <span>{t('diPreviewTotal')}</span> <Identifier>{format_money(preview.total_cents, language)}</Identifier>
          </p>
          <p className="ux-helper">{t('diPreviewOnly')}</p>
        </div>
      ) : null}
      <div className="ux-actions delivery-invoicing-actions">
        <UxButton data-action="delivery-invoice-preview" disabled={!may_preview} onClick={on_preview}>
          {t('preview')}
        </UxButton>
        <UxButton variant="primary" data-action="delivery-invoice-create" disabled={!may_create} onClick={on_create}>
          {t('diCreate')}
        </UxButton>
      </div>
    </div>
  );
}
