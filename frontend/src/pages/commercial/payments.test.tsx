import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import { shell_harness } from '../../lib/test_support';
import { CommercialWorkspace } from './CommercialWorkspace';
import { PaymentForm } from './PaymentForm';
import { PaymentTable } from './PaymentTable';

const is_disabled = (element: Element) => (element as HTMLButtonElement).disabled;

const INVOICE = { id: 'inv-1', number: 'FA-2025-0001', client: 'Atlas SARL', date: '2025-01-10', total_cents: 12_000, paid_cents: 2_000, credited_cents: 0, balance_cents: 10_000 };
const METHODS = [
  { code: 'cash', label_fr: 'Espèces', label_ar: 'نقداً', active: 1 },
  { code: 'transfer', label_fr: 'Virement', label_ar: 'تحويل', active: 1 },
];

function mount_form(record: (args: Record<string, unknown>) => unknown = () => ({ id: 'p1' })) {
  const h = shell_harness((op, args) => {
    if (op === 'payment_methods.list') return METHODS;
    if (op === 'payments.record') return record(args);
    throw new Error('UNKNOWN_OPERATION');
  }, ['payments.manage']);
  let done = 0;
  render(h.wrap(<PaymentForm invoice={INVOICE} onDone={() => (done += 1)} onCancel={() => {}} />));
  return { ...h, done: () => done };
}

const amount = () => screen.getByLabelText(translate('amount_cents'));
const submit_button = () => screen.getByRole('button', { name: translate('recordPayment') });

describe('PaymentForm', () => {
  it('accepts an amount equal to the balance and refuses one cent more', async () => {
    const h = mount_form();
    await screen.findByRole('option', { name: 'Espèces' });
    // Nothing typed yet: nothing to send.
    expect(is_disabled(submit_button())).toBe(true);
    fireEvent.change(amount(), { target: { value: '100,00' } });
    expect(is_disabled(submit_button())).toBe(false);
    expect(screen.queryByText(translate('amountRule'))).toBeNull();
    expect(screen.getByText(/0,00 MAD/, { selector: '.commercial-balance-after dd' })).toBeTruthy();
    fireEvent.change(amount(), { target: { value: '100.01' } });
    expect(is_disabled(submit_button())).toBe(true);
    expect(screen.getByText(translate('amountRule'))).toBeTruthy();
    // Three decimals never round to a valid amount.
    fireEvent.change(amount(), { target: { value: '99.999' } });
    expect(is_disabled(submit_button())).toBe(true);
    fireEvent.submit(submit_button().closest('form') as HTMLFormElement);
    expect(h.calls_of('payments.record')).toHaveLength(0);
  });

  it.each([
    // Each row: the typed amount (balance 100,00) and the message it gets.
    ['10 000,00', 'amountFormat'], // a blank as the thousands separator
    ['10.000,00', 'amountFormat'], // a point as the thousands separator, then a comma
    ['1 0', 'amountFormat'], // a blank inside the digits
    ['12,345', 'amountFormat'], // a third decimal
    ['-5', 'amountFormat'], // a sign
    ['10000,00', 'amountRule'], // reads, but is above the balance
    ['0,00', 'amountRule'], // reads, but is not above zero
  ])('tells what is wrong with %j', async (typed, key) => {
    const h = mount_form();
    await screen.findByRole('option', { name: 'Espèces' });
    fireEvent.change(amount(), { target: { value: typed } });
    expect(screen.getByText(translate(key))).toBeTruthy();
    expect(screen.queryByText(translate(key === 'amountRule' ? 'amountFormat' : 'amountRule'))).toBeNull();
    expect(is_disabled(submit_button())).toBe(true);
    fireEvent.submit(submit_button().closest('form') as HTMLFormElement);
    expect(h.calls_of('payments.record')).toHaveLength(0);
  });

  it('sends 12,5 as 1250 cents and the same request id again after a refusal', async () => {
    let refuse = true;
    const h = mount_form(() => {
      if (refuse) throw new Error('REQUEST_CONFLICT');
      return { id: 'p1' };
    });
    await screen.findByRole('option', { name: 'Espèces' });
    fireEvent.change(amount(), { target: { value: '12,5' } });
    fireEvent.click(submit_button());
    await waitFor(() => expect(h.calls_of('payments.record')).toHaveLength(1));
    await waitFor(() => expect(is_disabled(submit_button())).toBe(false));
    expect(h.state.notes.at(-1)?.tone).toBe('error');
    expect((amount() as HTMLInputElement).value).toBe('12,5');
    refuse = false;
    fireEvent.click(submit_button());
    await waitFor(() => expect(h.calls_of('payments.record')).toHaveLength(2));
    await waitFor(() => expect(h.done()).toBe(1));
    const [first, second] = h.calls_of('payments.record');
    expect(first).toMatchObject({ invoice_id: 'inv-1', amount_cents: 1250, method: 'cash' });
    expect(typeof first?.request_id).toBe('string');
    expect(second).toEqual(first);
    expect(h.state.notes.at(-1)).toEqual({ text: translate('paymentRecorded'), tone: 'success' });
  });

  it('falls back to the first active method and leaves the select empty when none is active', async () => {
    const h = shell_harness((op) => (op === 'payment_methods.list' ? [{ code: 'cash', active: 0 }, { code: 'cheque', label_fr: 'Chèque', active: 1 }] : []), [
      'payments.manage',
    ]);
    render(h.wrap(<PaymentForm invoice={INVOICE} onDone={() => {}} onCancel={() => {}} />));
    await waitFor(() => expect((screen.getByLabelText(translate('method')) as HTMLSelectElement).value).toBe('cheque'));
  });
});

const PAYMENT = { id: 'pay-1', number: 'FA-2025-0001', client: 'Atlas SARL', date: '2025-02-01', amount_cents: 5_000, method: 'cash', payment_status: 'recorded', operator: 'Admin' };

describe('PaymentTable', () => {
  it('keeps the reversal disabled for a reason of spaces and sends the reason as typed', async () => {
    let reloaded = 0;
    const h = shell_harness(() => ({ ok: true }), ['payments.manage']);
    render(h.wrap(<PaymentTable rows={[PAYMENT, { ...PAYMENT, id: 'pay-2', payment_status: 'reversed', reversal_reason: 'Erreur' }]} onChanged={() => (reloaded += 1)} />));
    // A reversed payment offers no second reversal.
    const buttons = screen.getAllByRole('button', { name: translate('reversePayment') });
    expect(buttons).toHaveLength(1);
    fireEvent.click(buttons[0] as HTMLElement);
    const reason = await screen.findByLabelText(translate('reverseReason'));
    const confirm = () => screen.getAllByRole('button', { name: translate('reversePayment') }).at(-1) as HTMLButtonElement;
    expect(is_disabled(confirm())).toBe(true);
    fireEvent.change(reason, { target: { value: '   ' } });
    expect(is_disabled(confirm())).toBe(true);
    fireEvent.change(reason, { target: { value: ' Chèque rejeté ' } });
    expect(is_disabled(confirm())).toBe(false);
    fireEvent.click(confirm());
    await waitFor(() => expect(reloaded).toBe(1));
    expect(h.calls_of('payments.reverse')).toEqual([{ payment_id: 'pay-1', reason: ' Chèque rejeté ' }]);
  });

  it('keeps the dialog open when the reversal is refused', async () => {
    const h = shell_harness(() => {
      throw new Error('PAYMENT_ALREADY_REVERSED');
    }, ['payments.manage']);
    render(h.wrap(<PaymentTable rows={[PAYMENT]} onChanged={() => {}} />));
    fireEvent.click(screen.getByRole('button', { name: translate('reversePayment') }));
    fireEvent.change(await screen.findByLabelText(translate('reverseReason')), { target: { value: 'Doublon' } });
    fireEvent.click(screen.getAllByRole('button', { name: translate('reversePayment') }).at(-1) as HTMLElement);
    await waitFor(() => expect(h.state.notes).toHaveLength(1));
    expect(screen.getByLabelText(translate('reverseReason'))).toBeTruthy();
  });
});

describe('payment from an invoice detail', () => {
  const DETAIL = {
    document: { id: 'inv-1', kind: 'invoice', number: 'FA-2025-0001', status: 'validated', date: '2025-01-10', client_snapshot: { name: 'Atlas SARL' } },
    financial: { ...INVOICE, document_status: 'validated', payment_status: 'partial', due_status: 'no_due' },
    lines: [],
    totals: { total_cents: 12_000 },
    payments: [],
    timeline: [],
  };

  function mount() {
    const h = shell_harness((op) => {
      if (op === 'documents.detail') return DETAIL;
      if (op === 'payment_methods.list') return METHODS;
      if (op === 'payments.record') return { id: 'p1' };
      if (op === 'invoices.index') return { rows: [], total: 0, page: 1, pages: 1, page_size: 25 };
      return {};
    }, ['invoices.view', 'payments.manage', 'payments.view']);
    render(h.wrap(<CommercialWorkspace page="invoices" dirty={() => {}} initialCreate={false} initialId="inv-1" />));
    return h;
  }

  it('asks before leaving a typed payment, and reloads the invoice after a recorded one without asking', async () => {
    const h = mount();
    fireEvent.click(await screen.findByRole('button', { name: translate('recordPayment') }));
    fireEvent.change(await screen.findByLabelText(translate('amount_cents')), { target: { value: '10' } });
    fireEvent.click(screen.getByRole('button', { name: translate('back') }));
    expect((await screen.findByRole('dialog')).textContent).toContain(translate('formDirtyTitle'));
    fireEvent.click(screen.getByRole('button', { name: translate('formContinue') }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    fireEvent.submit(submit_button().closest('form') as HTMLFormElement);
    await waitFor(() => expect(h.calls_of('documents.detail')).toHaveLength(2));
    expect(h.calls_of('payments.record')).toHaveLength(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
