// Payments with their reversal. A payment is never deleted: it is reversed with a reason, and the
// reversal stays visible beside it.
import { useState } from 'react';
import { ConfirmDialog, DataTable, EmptyList, FormField, StatusBadge, UxButton } from '../../components';
import { date_locale, format_date_time, format_list_date } from '../../format';
import { useTranslation } from '../../i18n';
import { use_shell, use_submit } from '../../lib';
import { money, reverse_payment, TEXT_LIMIT, text_of, type Row } from './api';

export interface PaymentTableProps {
  rows: readonly Row[];
  onChanged: () => void;
  filtered?: boolean;
  reset?: () => void;
}

export function PaymentTable({ rows, onChanged, filtered = false, reset }: PaymentTableProps) {
  const { t, language } = useTranslation();
  const { run, can } = use_shell();
  const [target, set_target] = useState<Row | null>(null);
  const [reason, set_reason] = useState('');
  const { busy, submit: submit_once, running } = use_submit();

  if (rows.length === 0) return <EmptyList module="payments" filtered={filtered} reset={reset} />;

  const method_of = (row: Row) => text_of(row, language === 'ar' ? 'method_label_ar' : 'method_label_fr') || t(text_of(row, 'method'));

  const open = (row: Row) => {
    set_reason('');
    set_target(row);
  };

  const confirm = async () => {
    if (running() || target === null || reason.trim() === '') return;
    await submit_once(async () => {
      try {
        await reverse_payment(run, text_of(target, 'id'), reason);
        set_target(null);
        onChanged();
      } catch {
        // Shown by run; the dialog stays open with the reason.
      }
    });
  };

  return (
    <>
      <DataTable label={t('payments')}>
        <thead>
          <tr>
            <th scope="col">{t('date')}</th>
            <th scope="col">{t('number')}</th>
            <th scope="col">{t('client')}</th>
            <th scope="col">{t('amount_cents')}</th>
            <th scope="col">{t('method')}</th>
            <th scope="col">{t('reference')}</th>
            <th scope="col">{t('operator')}</th>
            <th scope="col">{t('status')}</th>
            <th scope="col">{t('actions')}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const reversed = text_of(row, 'payment_status') === 'reversed';
            return (
              <tr key={text_of(row, 'id')} data-id={text_of(row, 'id')}>
                <td>{format_list_date(text_of(row, 'date'), language)}</td>
                <td className="commercial-number">{text_of(row, 'number')}</td>
                <td>{text_of(row, 'client')}</td>
                <td className="ux-numeric">{money(row.amount_cents, language)}</td>
                <td>{method_of(row)}</td>
                <td className="commercial-reference">
                  {text_of(row, 'reference')}
                  {text_of(row, 'notes') ? <small className="ux-helper">{text_of(row, 'notes')}</small> : null}
                </td>
                <td>{text_of(row, 'operator') || '—'}</td>
                <td>
                  <StatusBadge domain="payment" tone={reversed ? 'danger' : 'positive'} label={t(reversed ? 'paymentReversed' : 'active')} />
                  {reversed ? (
                    <small className="ux-helper commercial-reversal">
                      {[text_of(row, 'reversal_reason'), text_of(row, 'reversal_operator'), format_date_time(text_of(row, 'reversed_at'), date_locale(language))]
                        .filter(Boolean)
                        .join(' · ')}
                    </small>
                  ) : null}
                </td>
                <td>
                  {!reversed && can('payments.manage') ? (
                    <UxButton variant="ghost" data-action="reverse-payment" onClick={() => open(row)}>
                      {t('reversePayment')}
                    </UxButton>
                  ) : null}
                </td>
              </tr>
            );
          })}
        </tbody>
      </DataTable>
      <ConfirmDialog
        open={target !== null}
        danger
        busy={busy}
        title={t('reverseTitle')}
        description={`${[text_of(target, 'number'), money(target?.amount_cents, language)].join(' · ')}. ${t('reverseBody')}`}
        confirmLabel={t('reversePayment')}
        confirmDisabled={reason.trim() === '' || busy}
        onConfirm={() => void confirm()}
        onClose={() => {
          if (!busy) set_target(null);
        }}
      >
        <FormField id="reversal_reason" label={t('reverseReason')} required>
          <textarea maxLength={TEXT_LIMIT} value={reason} onChange={(event) => set_reason(event.target.value)} />
        </FormField>
      </ConfirmDialog>
    </>
  );
}
