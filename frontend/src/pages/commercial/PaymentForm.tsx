// Records one payment, against an invoice chosen from the open ones or against the invoice whose
// detail is shown. The request id is drawn once for the form's life, so a retry after a failure or
// a lost answer is recognised by the back end and never records the payment twice.
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { DateInput, FormField, NumberInput, SearchableSelect, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { new_uuid, today_local, use_form_errors, use_operation_data, use_shell, use_submit, use_unsaved_guard } from '../../lib';
import { amount_problem, amount_within, int_of, money, OPERATIONS, record_payment, rows_of, TEXT_LIMIT, text_of, type Row } from './api';

export interface PaymentFormProps {
  // The invoice of a document's detail; without it the user picks one of the open invoices.
  invoice?: Row | null;
  onDone: () => void;
  onCancel: () => void;
  onDirty?: (dirty: boolean) => void;
}

const NO_ARGS = {};

export function PaymentForm({ invoice = null, onDone, onCancel, onDirty }: PaymentFormProps) {
  const { t, language } = useTranslation();
  const { run, notify } = use_shell();
  const errors = use_form_errors();
  const { guard, dialog } = use_unsaved_guard();
  const payable = use_operation_data<unknown>(invoice ? '' : OPERATIONS.payable, NO_ARGS);
  const methods = use_operation_data<unknown>(OPERATIONS.methods, NO_ARGS);
  const [request_id] = useState(new_uuid);
  const [state, set_state] = useState(() => ({
    invoice_id: invoice ? text_of(invoice, 'id') : '',
    date: today_local(),
    amount_cents: '',
    method: 'cash',
    reference: '',
    notes: '',
  }));
  const [changed, set_changed] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();
  const form = useRef<HTMLFormElement>(null);

  const invoices = invoice ? [invoice] : rows_of(payable);
  const chosen = invoices.find((row) => text_of(row, 'id') === state.invoice_id) ?? null;
  const balance = int_of(chosen, 'balance_cents');
  const active_methods = useMemo(() => rows_of(methods).filter((m) => m.active === undefined || m.active === 1 || m.active === true), [methods]);

  // An inactive or unknown method gives way to the first active one once the list is known.
  useEffect(() => {
    if (methods === null) return;
    if (active_methods.some((m) => text_of(m, 'code') === state.method)) return;
    set_state((s) => ({ ...s, method: text_of(active_methods[0], 'code') }));
  }, [methods, active_methods, state.method]);

  const change = (name: keyof typeof state, value: string) => {
    set_state((s) => ({ ...s, [name]: value }));
    errors.clear(name);
    if (!changed) {
      set_changed(true);
      onDirty?.(true);
    }
  };

  const cents = amount_within(state.amount_cents, balance);
  const amount_failing = state.amount_cents !== '' && cents === null;
  const amount_message = amount_problem(state.amount_cents, balance);
  const after = cents !== null && balance !== null ? money(balance - BigInt(cents), language) : '—';

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || cents === null) return;
    await submit_once(async () => {
      try {
        await record_payment(run, { ...state, amount_cents: cents, request_id });
        notify(t('paymentRecorded'), 'success');
        set_changed(false);
        onDirty?.(false);
        onDone();
      } catch (failure) {
        errors.failure(failure, form.current);
      }
    });
  };

  const cancel = () =>
    guard(changed, () => {
      onDirty?.(false);
      onCancel();
    });

  const label_of = (method: Row) => text_of(method, language === 'ar' ? 'label_ar' : 'label_fr') || t(text_of(method, 'code'));

  return (
    <form ref={form} className="panel commercial-payment-form" onSubmit={submit} onInvalid={errors.invalid}>
      <h2>{t('recordPayment')}</h2>
      <p className="ux-helper">{t('paymentHelp')}</p>
      {errors.alert}
      <fieldset disabled={busy}>
        {invoice ? null : (
          <SearchableSelect
            id="invoice_id"
            label={t('invoice_id')}
            required
            value={state.invoice_id}
            error={errors.errors.invoice_id}
            options={invoices.map((row) => ({
              value: text_of(row, 'id'),
              label: [text_of(row, 'number'), text_of(row, 'client'), money(row.balance_cents, language)].join(' · '),
            }))}
            onChange={(value) => change('invoice_id', value)}
          />
        )}
        {chosen ? (
          <dl className="commercial-payment-context">
            <div>
              <dt>{text_of(chosen, 'number')}</dt>
              <dd>{text_of(chosen, 'client')}</dd>
            </div>
            <div>
              <dt>{t('total')}</dt>
              <dd>{money(chosen.total_cents, language)}</dd>
            </div>
            <div>
              <dt>{t('amountPaid')}</dt>
              <dd>{money(chosen.paid_cents, language)}</dd>
            </div>
            <div>
              <dt>{t('creditedTotal')}</dt>
              <dd>{money(chosen.credited_cents, language)}</dd>
            </div>
            <div>
              <dt>{t('balanceLeft')}</dt>
              <dd>{money(chosen.balance_cents, language)}</dd>
            </div>
            <div className="commercial-balance-after">
              <dt>{t('balanceAfter')}</dt>
              <dd>{after}</dd>
            </div>
          </dl>
        ) : null}
        <FormField id="method" label={t('method')} required error={errors.errors.method}>
          <select value={state.method} onChange={(event) => change('method', event.target.value)}>
            {active_methods.map((method) => (
              <option key={text_of(method, 'code')} value={text_of(method, 'code')}>
                {label_of(method)}
              </option>
            ))}
          </select>
        </FormField>
        <FormField id="date" label={t('date')} required error={errors.errors.date}>
          <DateInput min={text_of(chosen, 'date') || undefined} value={state.date} onChange={(event) => change('date', event.target.value)} />
        </FormField>
        <FormField
          id="amount_cents"
          label={t('amount_cents')}
          required
          error={amount_failing ? t(amount_message ?? 'amountRule') : errors.errors.amount_cents}
        >
          <NumberInput value={state.amount_cents} onChange={(event) => change('amount_cents', event.target.value)} />
        </FormField>
        <FormField id="reference" label={t('reference')} error={errors.errors.reference}>
          <input maxLength={TEXT_LIMIT} value={state.reference} onChange={(event) => change('reference', event.target.value)} />
        </FormField>
        <FormField id="notes" label={t('notes')}>
          <textarea maxLength={TEXT_LIMIT} value={state.notes} onChange={(event) => change('notes', event.target.value)} />
        </FormField>
      </fieldset>
      <div className="ux-form-actions">
        <UxButton disabled={busy} onClick={cancel}>
          {t('cancel')}
        </UxButton>
        <UxButton type="submit" variant="primary" busy={busy} disabled={cents === null || state.invoice_id === ''}>
          {t('recordPayment')}
        </UxButton>
      </div>
      {dialog}
    </form>
  );
}
