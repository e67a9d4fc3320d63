import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import { deferred, shell_harness, type Deferred } from '../../lib/test_support';
import { add_days, audit_action_label, draft_of_detail, line_field_errors, new_draft, save_payload } from './api';
import { CommercialWorkspace } from './CommercialWorkspace';
import { CreditNoteForm } from './CreditNoteForm';
import { DocumentForm } from './DocumentForm';

const is_disabled = (element: Element) => (element as HTMLButtonElement).disabled;
const pause = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));

const CLIENTS = [{ id: 'c1', code: 'CL-001', name: 'Atlas SARL', active: 1 }];
const TAXES = [{ id: 't20', label: 'TVA 20 %', rate_bp: 2000, active: 1 }];

function preview_reply(total: number) {
  return { lines: [{ total_cents: total }], tax_groups: [{ tax_bp: 2000, net_cents: total, tax_cents: 0 }], totals: { gross_cents: total, discount_cents: 0, net_cents: total, tax_cents: 0, total_cents: total } };
}

describe('draft conversions', () => {
  it('dates a new draft from the due days in calendar days, across a month end', () => {
    const draft = new_draft('invoice', { due_days: 30, tax_bp: 1400, notes: 'N' }, '2025-01-31');
    expect(draft.due_date).toBe('2025-03-02');
    expect(draft.lines[0]?.tax_bp).toBe('14.00');
    expect(new_draft('quotation', null, '2024-12-31').due_date).toBe('2025-01-30');
    expect(add_days('2024-02-28', 1)).toBe('2024-02-29');
  });

  it('checks the typed numbers without rounding them', () => {
    const line = new_draft('invoice', null, '2025-01-01').lines[0]!;
    // Each row: the texts typed and the fields that must be refused.
    const cases: { change: Partial<typeof line>; failing: string[] }[] = [
      { change: { quantity_milli: '1,5' }, failing: [] },
      { change: { discount_bp: '100' }, failing: [] }, // a full discount is allowed
      { change: { discount_bp: '100.01' }, failing: ['discount_bp'] },
      { change: { price_cents: '12.345' }, failing: ['price_cents'] }, // a third decimal is never rounded away
      { change: { quantity_milli: '0,0001' }, failing: ['quantity_milli'] },
      { change: { quantity_milli: '0' }, failing: ['quantity_milli'] }, // at least one thousandth
      { change: { quantity_milli: '' }, failing: [] }, // left to the required mark
    ];
    for (const { change, failing } of cases) expect(line_field_errors({ ...line, ...change })).toEqual(failing);
  });

  it('sends a stored draft back with every member it did not edit and its numbers exact', () => {
    const detail = {
      document: { id: 'd1', number: 'DV-1', status: 'draft', kind: 'quotation', client_id: 'c1', date: '2025-01-02', due_date: '', notes: '', conditions: '', source_devis_id: null, extra: 'kept' },
      lines: [{ id: 'l1', item_id: 'i1', description: 'Vis', unit: 'kg', quantity_milli: 1500, price_cents: 123_456_789_012, discount_bp: 1000, tax_bp: 2000 }],
    };
    const draft = draft_of_detail(detail);
    expect(draft.lines[0]).toMatchObject({ quantity_milli: '1,5', price_cents: '1234567890.12', discount_bp: '10.00', tax_bp: '20.00' });
    const payload = save_payload(draft, 'quotation');
    expect(payload).toMatchObject({ id: 'd1', number: 'DV-1', extra: 'kept', due_date: null, kind: 'quotation' });
    expect(payload.lines).toEqual([{ id: 'l1', item_id: 'i1', description: 'Vis', unit: 'kg', quantity_milli: 1500, price_cents: 123_456_789_012, discount_bp: 1000, tax_bp: 2000 }]);
  });

  it('names the quotation steps and the PDF export in the history', () => {
    expect(translate(audit_action_label('QUOTATION_sent'))).toBe('Devis envoyé');
    expect(translate(audit_action_label('PDF_EXPORTED'))).toBe('PDF exporté');
    expect(translate(audit_action_label('SOMETHING_ELSE'))).toBe('Mise à jour du document');
  });
});

function mount_form(previews: Deferred[] = [], save: () => unknown = () => ({ document: { id: 'd1', kind: 'invoice', status: 'draft' } })) {
  let saved: unknown = null;
  const h = shell_harness(
    (op) => {
      if (op === 'records.list') return CLIENTS;
      if (op === 'tax.list') return TAXES;
      if (op === 'documents.preview') return previews.shift()?.promise ?? preview_reply(0);
      if (op === 'documents.save') return save();
      throw new Error('UNKNOWN_OPERATION');
    },
    ['clients.view', 'invoices.manage'],
  );
  render(
    h.wrap(
      <DocumentForm
        initial={new_draft('invoice', null, '2025-01-31')}
        pageKind="invoice"
        defaultTax={2000}
        onSaved={(detail) => (saved = detail)}
        onBack={() => {}}
        onDirty={() => {}}
      />,
    ),
  );
  return { ...h, saved: () => saved };
}

const totals_of = (calls: Record<string, unknown>[]) => calls.filter((args) => Array.isArray(args.lines) && args.lines.length >= 1);

describe('DocumentForm', () => {
  it('sends a quantity typed 1,5 as 1500 thousandths, once, however often the button is pressed', async () => {
    const pending = deferred();
    const h = mount_form([], () => pending.promise);
    await screen.findByRole('option', { name: /Atlas SARL/ });
    fireEvent.change(screen.getByLabelText(translate('client')), { target: { value: 'c1' } });
    fireEvent.change(screen.getByLabelText(translate('description')), { target: { value: 'Conseil' } });
    fireEvent.change(screen.getByLabelText(translate('quantity')), { target: { value: '1,5' } });
    fireEvent.change(screen.getByLabelText(translate('price_cents')), { target: { value: '200,10' } });
    const save = screen.getByRole('button', { name: translate('save') });
    fireEvent.click(save);
    fireEvent.click(save);
    await waitFor(() => expect(h.calls_of('documents.save')).toHaveLength(1));
    fireEvent.submit(save.closest('form') as HTMLFormElement);
    pending.resolve({ document: { id: 'd1' } });
    await waitFor(() => expect(h.saved()).toEqual({ document: { id: 'd1' } }));
    expect(h.calls_of('documents.save')).toHaveLength(1);
    expect(h.calls_of('documents.save')[0]).toMatchObject({
      kind: 'invoice',
      client_id: 'c1',
      due_date: '2025-03-02',
      lines: [{ item_id: null, description: 'Conseil', quantity_milli: 1500, unit: 'u', price_cents: 20_010, discount_bp: 0, tax_bp: 2000 }],
    });
    expect(h.state.notes.at(-1)).toEqual({ text: translate('invoiceSaved'), tone: 'success' });
  });

  it('keeps the save disabled while a number is refused', async () => {
    const h = mount_form();
    await screen.findByRole('option', { name: /Atlas SARL/ });
    fireEvent.change(screen.getByLabelText(translate('discount_bp')), { target: { value: '100.01' } });
    expect(screen.getByText(translate('checkValue'))).toBeTruthy();
    expect(is_disabled(screen.getByRole('button', { name: translate('save') }))).toBe(true);
    fireEvent.change(screen.getByLabelText(translate('discount_bp')), { target: { value: '100' } });
    expect(is_disabled(screen.getByRole('button', { name: translate('save') }))).toBe(false);
    expect(h.calls_of('documents.save')).toHaveLength(0);
  });

  it('asks for one preview after quick changes and ignores an answer that arrives late', async () => {
    const first = deferred();
    const second = deferred();
    const third = deferred();
    const fourth = deferred();
    const h = mount_form([first, second, third, fourth]);
    await screen.findByRole('option', { name: /Atlas SARL/ });
    const quantity = screen.getByLabelText(translate('quantity'));
    fireEvent.change(screen.getByLabelText(translate('description')), { target: { value: 'Conseil' } });
    fireEvent.change(quantity, { target: { value: '2' } });
    fireEvent.change(quantity, { target: { value: '3' } });
    fireEvent.change(quantity, { target: { value: '4' } });
    await pause(350);
    // One call for the whole draft and one for the line, both with the last state.
    const calls = totals_of(h.calls_of('documents.preview'));
    expect(calls).toHaveLength(2);
    for (const args of calls) expect(args).toMatchObject({ kind: 'invoice', lines: [{ quantity_milli: 4000 }] });

    fireEvent.change(quantity, { target: { value: '5' } });
    await pause(350);
    expect(h.calls_of('documents.preview')).toHaveLength(4);
    // The answers to the newer state arrive first, then the older ones: the older ones are dropped.
    await act(async () => {
      third.resolve(preview_reply(5_00));
      fourth.resolve(preview_reply(5_00));
    });
    await act(async () => {
      first.resolve(preview_reply(4_00));
      second.resolve(preview_reply(4_00));
    });
    expect(screen.getAllByText('5,00 MAD').length).toBeGreaterThan(0);
    expect(screen.queryByText('4,00 MAD')).toBeNull();
  });

  it('asks for no totals while a line is incomplete', async () => {
    const h = mount_form();
    await screen.findByRole('option', { name: /Atlas SARL/ });
    fireEvent.change(screen.getByLabelText(translate('quantity')), { target: { value: '2' } });
    await pause(350);
    expect(h.calls_of('documents.preview')).toHaveLength(0);
    expect(screen.getByText(translate('totalsPending'))).toBeTruthy();
  });
});

const PREPARED = {
  invoice: { id: 'inv-1', number: 'FA-1', client: 'Atlas SARL', date: '2025-01-10', total_cents: 24_000, credited_cents: 0, net_after_credits_cents: 24_000, balance_cents: 14_000 },
  lines: [
    { id: 'l1', description: 'Vis', quantity_milli: 2000, credited_quantity_milli: 500, remaining_quantity_milli: 1500, price_cents: 10_000, discount_bp: 0, tax_bp: 2000 },
    { id: 'l2', description: 'Pose', quantity_milli: 1000, credited_quantity_milli: 1000, remaining_quantity_milli: 0, price_cents: 0, discount_bp: 0, tax_bp: 2000 },
  ],
};

describe('CreditNoteForm', () => {
  function mount() {
    const h = shell_harness((op) => {
      if (op === 'credits.prepare') return PREPARED;
      if (op === 'credits.preview') return preview_reply(6_000);
      if (op === 'credits.save') return { document: { id: 'cr-1' } };
      throw new Error('UNKNOWN_OPERATION');
    }, ['credits.manage', 'invoices.view']);
    render(h.wrap(<CreditNoteForm invoiceId="inv-1" onSaved={() => {}} onBack={() => {}} onDirty={() => {}} />));
    return h;
  }

  it('refuses a quantity above the remaining one: no preview, no submit', async () => {
    const h = mount();
    const vis = await screen.findByLabelText(translate('quantityToCredit'), { selector: '#credit-l1' });
    // The balance is the limit shown, not the net after credits.
    expect(screen.getByText('140,00 MAD')).toBeTruthy();
    expect(is_disabled(screen.getByLabelText(translate('quantityToCredit'), { selector: '#credit-l2' }))).toBe(true);
    fireEvent.change(vis, { target: { value: '1,501' } });
    expect(screen.getByText(translate('quantityAboveRest'))).toBeTruthy();
    await pause(300);
    expect(h.calls_of('credits.preview')).toHaveLength(0);
    expect(is_disabled(screen.getByRole('button', { name: translate('save') }))).toBe(true);

    fireEvent.change(vis, { target: { value: '1,5' } });
    await waitFor(() => expect(h.calls_of('credits.preview')).toEqual([{ invoice_id: 'inv-1', lines: [{ source_line_id: 'l1', quantity_milli: 1500 }] }]));
    await waitFor(() => expect(is_disabled(screen.getByRole('button', { name: translate('save') }))).toBe(false));
  });

  it('saves with one request id kept for the form and the preview lines', async () => {
    const h = mount();
    await screen.findByLabelText(translate('quantityToCredit'), { selector: '#credit-l1' });
    fireEvent.click(screen.getByRole('button', { name: translate('creditAll') }));
    fireEvent.change(screen.getByLabelText(translate('creditReason')), { target: { value: 'Retour' } });
    await waitFor(() => expect(is_disabled(screen.getByRole('button', { name: translate('save') }))).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('credits.save')).toHaveLength(1));
    const args = h.calls_of('credits.save')[0]!;
    expect(args).toMatchObject({ invoice_id: 'inv-1', reason: 'Retour', conditions: '', lines: [{ source_line_id: 'l1', quantity_milli: 1500 }] });
    expect(args).not.toHaveProperty('credit_id');
    expect(typeof args.request_id).toBe('string');
  });

  it('sends the same request id again when an unchanged credit note is retried after a failure', async () => {
    // A lost answer must not create a second credit note: the retry is recognised by its request id.
    let fail = true;
    let saved = 0;
    const h = shell_harness((op) => {
      if (op === 'credits.prepare') return PREPARED;
      if (op === 'credits.preview') return preview_reply(6_000);
      if (op === 'credits.save') {
        if (fail) throw new Error('STORAGE_BUSY');
        return { document: { id: 'cr-1' } };
      }
      throw new Error('UNKNOWN_OPERATION');
    }, ['credits.manage', 'invoices.view']);
    render(h.wrap(<CreditNoteForm invoiceId="inv-1" onSaved={() => (saved += 1)} onBack={() => {}} onDirty={() => {}} />));
    fireEvent.change(await screen.findByLabelText(translate('quantityToCredit'), { selector: '#credit-l1' }), { target: { value: '1' } });
    fireEvent.change(screen.getByLabelText(translate('creditReason')), { target: { value: 'Retour' } });
    const save = () => screen.getByRole('button', { name: translate('save') });
    await waitFor(() => expect(is_disabled(save())).toBe(false));
    fireEvent.click(save());
    await waitFor(() => expect(h.state.notes.at(-1)?.tone).toBe('error'));
    await waitFor(() => expect(is_disabled(save())).toBe(false));
    expect(saved).toBe(0);
    fail = false;
    fireEvent.click(save());
    await waitFor(() => expect(saved).toBe(1));
    const [first, second] = h.calls_of('credits.save');
    expect(first).toMatchObject({ invoice_id: 'inv-1', reason: 'Retour', lines: [{ source_line_id: 'l1', quantity_milli: 1000 }] });
    expect(second).toEqual(first);
  });
});

describe('credit-note list', () => {
  const CREDIT = { id: 'cr-1', kind: 'credit', number: 'AV-2025-0001', client: 'Atlas SARL', date: '2025-02-01', total_cents: 1_200, display_status: 'validated', source_invoice_id: 'inv-1' };

  function mount(permissions: string[]) {
    const h = shell_harness((op, args) => {
      if (op === 'commercial.defaults') return {};
      if (op === 'documents.list') return args.kind === 'credit' ? [CREDIT] : [{ id: 'inv-1', kind: 'invoice', number: 'FA-2025-0007' }];
      throw new Error('UNKNOWN_OPERATION');
    }, permissions);
    render(h.wrap(<CommercialWorkspace page="credits" dirty={() => {}} initialCreate={false} />));
    return h;
  }

  it('names the source invoice by its number from the invoice list', async () => {
    mount(['credits.view', 'invoices.view']);
    expect(await screen.findByText('FA-2025-0007')).toBeTruthy();
    expect(screen.queryByText(translate('seeDetail'))).toBeNull();
  });

  it('points to the detail when the reader may not list invoices, without asking for them', async () => {
    const h = mount(['credits.view']);
    expect(await screen.findByText(translate('seeDetail'))).toBeTruthy();
    expect(h.calls_of('documents.list')).toEqual([{ kind: 'credit' }]);
  });
});

describe('a document shown under its own page', () => {
  const QUOTATION = { id: 'q1', kind: 'quotation', status: 'accepted', number: 'DV-2026-0001', date: '2026-12-01', notes: '', conditions: '' };
  const INVOICE = { id: 'f1', kind: 'invoice', status: 'draft', number: null, date: '2026-12-01', notes: '', conditions: '', source_devis_id: 'q1' };
  const CREDIT = { id: 'a1', kind: 'credit', status: 'draft', number: null, date: '2026-12-01', notes: '', conditions: '', source_invoice_id: 'f1' };
  const detail_of = (document: Record<string, unknown>) => ({ document, lines: [], totals: { total_cents: 0 } });
  const BY_ID: Record<string, Record<string, unknown>> = { q1: QUOTATION, f1: INVOICE, a1: CREDIT };

  function mount(page: 'quotations' | 'invoices' | 'credits', initialId: string, permissions: string[]) {
    const h = shell_harness((op, args) => {
      if (op === 'commercial.defaults') return {};
      if (op === 'documents.detail') return detail_of(BY_ID[args.id as string] as Record<string, unknown>);
      if (op === 'quotations.convert') return detail_of(INVOICE);
      if (op === 'documents.list' || op === 'invoices.index') return [];
      throw new Error('UNKNOWN_OPERATION');
    }, permissions);
    const opened: unknown[] = [];
    h.context.open = (target) => opened.push(target);
    render(h.wrap(<CommercialWorkspace page={page} dirty={() => {}} initialCreate={false} initialId={initialId} />));
    return { h, opened };
  }

  it.each([
    // Each row: the page, the document asked for, the rights, and where the document goes.
    ['quotations', 'f1', ['quotations.view', 'invoices.view'], { page: 'invoices', id: 'f1' }], // the invoice of a quotation
    ['invoices', 'a1', ['invoices.view', 'credits.view'], { page: 'credits', id: 'a1' }], // a credit note of an invoice
    ['invoices', 'q1', ['invoices.view', 'quotations.view'], { page: 'quotations', id: 'q1' }], // the source quotation
    ['quotations', 'f1', ['quotations.view'], null], // no right to the invoices page: shown here
    ['invoices', 'f1', ['invoices.view'], null], // a document of the page's own kind stays
  ] as const)('on %s, %s with %j opens %j', async (page, id, permissions, target) => {
    const { h, opened } = mount(page, id, [...permissions]);
    await waitFor(() => expect(h.calls_of('documents.detail')).toHaveLength(1));
    if (target === null) {
      await waitFor(() => expect(document.querySelector('.commercial-document-detail')).not.toBeNull());
      expect(opened).toEqual([]);
    } else {
      await waitFor(() => expect(opened).toEqual([target]));
      expect(document.querySelector('.commercial-document-detail')).toBeNull();
    }
  });

  it('shows the invoice made by a conversion under the invoices page, not under the quotation', async () => {
    const { h, opened } = mount('quotations', 'q1', ['quotations.view', 'quotations.validate', 'invoices.manage', 'invoices.view']);
    fireEvent.click(await screen.findByRole('button', { name: translate('convert') }));
    const buttons = await screen.findAllByRole('button', { name: translate('convert') });
    fireEvent.click(buttons[buttons.length - 1] as HTMLElement);
    await waitFor(() => expect(opened).toEqual([{ page: 'invoices', id: 'f1' }]));
    expect(h.calls_of('quotations.convert')).toEqual([{ id: 'q1' }]);
  });
});
