// The invoice made from delivery notes, as the panel shows it: its number and state, the notes it
// came from, its lines and total, and the actions its state allows.
import { FormField, Identifier, StatusBadge, UxButton } from '../../components';
import { format_list_date, format_money, format_quantity } from '../../format';
import { useTranslation } from '../../i18n';
import { TEXT_LIMIT, type DeliveryInvoiceDetail } from './api';

export interface DetailViewProps {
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

export function DetailView({ detail, busy, may_act, may_validate, reason, on_reason, on_validate, on_release, on_reacquire, on_open }: DetailViewProps) {
  const { t, language } = useTranslation();
  const state = detail.batch.state;
  return (
    <div className="delivery-invoicing-detail" data-batch-state={state} data-revision={detail.batch.revision}>
      <div className="delivery-invoicing-detail-heading">
        <p className="delivery-invoicing-number">
          <Identifier>{detail.document.number ?? '—'}</Identifier>
        </p>
        <span role="status">
          <StatusBadge domain="document" tone={state === 'validated' ? 'positive' : state === 'released' ? 'warning' : 'neutral'} label={t(`diState_${state}`)} />
        </span>
      </div>
      <p className="delivery-invoicing-source-order">
        <span>{t('diSourceBC')}</span> <Identifier>{detail.source_order?.number ?? '—'}</Identifier>
      </p>
      <ul className="delivery-invoicing-deliveries">
        {detail.deliveries.map((note) => (
          <li key={note.delivery_id} data-delivery-id={note.delivery_id}>
            <Identifier>{note.number}</Identifier> · <Identifier>{format_list_date(note.date, language)}</Identifier>
          </li>
        ))}
      </ul>
      <div className="delivery-invoicing-table-wrap" tabIndex={0}>
        <table className="ux-table delivery-invoicing-lines">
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
      <p className="delivery-invoicing-total">
        <span>{t('total')}</span> <Identifier>{detail.total_cents === null ? '—' : format_money(detail.total_cents, language)}</Identifier>
      </p>
      <p className="ux-helper delivery-invoicing-immutable">{t('diImmutable')}</p>
      <div className="delivery-invoicing-detail-actions">
        {state === 'reserved' && may_validate ? (
          <UxButton variant="primary" data-action="delivery-invoice-validate" disabled={busy} onClick={on_validate}>
            {t('diValidate')}
          </UxButton>
        ) : null}
        {state === 'reserved' && may_act ? (
          <div className="delivery-invoicing-release">
            <FormField label={t('diReason')}>
              <textarea name="delivery-invoicing-reason" rows={2} maxLength={TEXT_LIMIT} value={reason} onChange={(event) => on_reason(event.target.value)} />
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
