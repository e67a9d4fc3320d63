import { describe, expect, it, vi } from 'vitest';
import { error_message_of, translate } from '../i18n';
import { INLINE, IN_PLACE, make_back_end, make_run, type BackEnd, type RunOptions } from './run';

describe('run', () => {
  it('returns the value unchanged and notifies nothing on success', async () => {
    const hooks = { logout: vi.fn(), notify: vi.fn() };
    const run = make_run(hooks, (async () => ({ rows: [] })) as never);
    await expect(run('records.index')).resolves.toEqual({ rows: [] });
    expect(hooks.notify).not.toHaveBeenCalled();
  });

  it.each([
    ['UNAUTHORIZED', true, () => translate('unauthorized')],
    ['OVERPAYMENT', false, () => error_message_of('OVERPAYMENT')],
    ['NOT_FOUND', false, () => translate('error')],
  ])('on %s signs out = %s, notifies once with tone error and passes the same failure on', async (code, signs_out, text) => {
    const failure = new Error(code);
    const hooks = { logout: vi.fn(), notify: vi.fn() };
    const run = make_run(hooks, (async () => {
      throw failure;
    }) as never);
    await expect(run('payments.record', { amount_cents: 1 })).rejects.toBe(failure);
    expect(hooks.logout).toHaveBeenCalledTimes(signs_out ? 1 : 0);
    expect(hooks.notify.mock.calls).toEqual([[text(), 'error']]);
  });

  it.each([
    // A screen that shows its failures in place gets no notification for them...
    ['REVISION_CONFLICT', false, []],
    // ...but an ended session still signs out and says why: the screen behind is gone.
    ['UNAUTHORIZED', true, [[translate('unauthorized'), 'error']]],
  ])('asked to stay quiet, on %s signs out = %s and notifies %j', async (code, signs_out, notes) => {
    const failure = new Error(code);
    const hooks = { logout: vi.fn(), notify: vi.fn() };
    const run = make_run(hooks, async () => {
      throw failure;
    });
    await expect(run('orders.confirm', { id: 'o1' }, INLINE)).rejects.toBe(failure);
    expect(hooks.logout).toHaveBeenCalledTimes(signs_out ? 1 : 0);
    expect(hooks.notify.mock.calls).toEqual(notes);
  });

  it('sends the operation and its arguments as given', async () => {
    const send = vi.fn(async () => 'ok');
    await make_run({ logout: vi.fn(), notify: vi.fn() }, send)('orders.detail', { id: 'o1' }, INLINE);
    expect(send.mock.calls).toEqual([['orders.detail', { id: 'o1' }]]);
  });
});

// The three ways to the back end share one handling of failures. Each channel is driven through a
// transport whose call refuses with the code; the dialogs answer with a path.
describe('the back end\'s failures, whatever the channel', () => {
  type Channel = (back_end: BackEnd, options: RunOptions) => Promise<unknown>;
  const CHANNELS: [string, Channel][] = [
    ['an operation', (b, o) => b.run('orders.detail', { id: 'o1' }, o)],
    ['a PDF', (b, o) => b.output_document({ id: 'i1' }, 'pdf', { ...o, suggested_name: 'FAC.pdf' })],
    ['a print', (b, o) => b.output_document({ id: 'i1' }, 'print', { ...o, suggested_name: 'FAC.pdf' })],
    ['a CSV file', (b, o) => b.save_csv('records.csv', { entity: 'clients' }, 'clients.csv', o)],
  ];
  const refusing = (code: string) => {
    const failure = new Error(code);
    const refuse = async () => {
      throw failure;
    };
    return { failure, transport: { request: refuse, document: refuse, csv: refuse, save_dialog: async () => '/tmp/out' } };
  };

  it.each(
    CHANNELS.flatMap(([name, channel]) => [
      // Every screen but the order, delivery and delivery-invoice ones: back to sign-in, saying why.
      [name, channel, 'UNAUTHORIZED', {}, 1, [[translate('unauthorized'), 'error']]],
      [name, channel, 'UNAUTHORIZED', INLINE, 1, [[translate('unauthorized'), 'error']]],
      // Those screens show it in place like any failure: the user and the unsaved lines stay.
      [name, channel, 'UNAUTHORIZED', IN_PLACE, 0, []],
      [name, channel, 'EXPORT_LIMIT', {}, 0, [[error_message_of('EXPORT_LIMIT'), 'error']]],
      // A screen may ask for its own tone of notification.
      [name, channel, 'EXPORT_LIMIT', { tone: 'info' }, 0, [[error_message_of('EXPORT_LIMIT'), 'info']]],
      [name, channel, 'EXPORT_LIMIT', IN_PLACE, 0, []],
    ] as const),
  )('%s refused with %s (options %j after the channel) signs out %i time(s) and notifies %j', async (_name, channel, code, options, logouts, notes) => {
    const hooks = { logout: vi.fn(), notify: vi.fn() };
    const { failure, transport } = refusing(code);
    await expect(channel(make_back_end(hooks, transport), options as RunOptions)).rejects.toBe(failure);
    expect(hooks.logout).toHaveBeenCalledTimes(logouts);
    expect(hooks.notify.mock.calls).toEqual(notes);
  });

  it('sends nothing and notifies nothing when the save dialog is cancelled', async () => {
    const hooks = { logout: vi.fn(), notify: vi.fn() };
    const document = vi.fn();
    const csv = vi.fn();
    const b = make_back_end(hooks, { document, csv, save_dialog: async () => null });
    await expect(b.output_document({ id: 'i1' }, 'pdf', { suggested_name: 'FAC.pdf' })).resolves.toBeNull();
    await expect(b.save_csv('reports.csv', {}, 'turnover.csv')).resolves.toBeNull();
    expect(document).not.toHaveBeenCalled();
    expect(csv).not.toHaveBeenCalled();
    expect(hooks.notify).not.toHaveBeenCalled();
  });

  it.each([
    // The PDF's path joins the arguments; print sends them as given.
    ['pdf', { ok: true, status: 'pdf_saved' }, undefined, { id: 'i1', path: '/tmp/out' }],
    ['print', { ok: true, status: 'print_dialog_opened' }, undefined, { id: 'i1' }],
    // A screen that checks the reply fails with its own code when the output is not confirmed.
    ['pdf', { ok: true, status: 'print_dialog_opened' }, 'INVALID_ORDER_DATA', { id: 'i1', path: '/tmp/out' }],
    ['print', { ok: false }, 'FILE_WRITE_ERROR', { id: 'i1' }],
  ] as const)('a %s answered %j fails with %s and sent %j', async (action, reply, expected, sent) => {
    const hooks = { logout: vi.fn(), notify: vi.fn() };
    const document = vi.fn(async () => reply);
    const b = make_back_end(hooks, { document, save_dialog: async () => '/tmp/out' });
    const invalid = expected ?? (reply.ok ? undefined : 'FILE_WRITE_ERROR');
    const outcome = b.output_document({ id: 'i1' }, action, { suggested_name: 'x.pdf', ...(invalid ? { invalid } : {}) });
    if (expected) await expect(outcome).rejects.toThrow(expected);
    else await expect(outcome).resolves.toEqual(reply);
    expect(document.mock.calls).toEqual([[sent, action]]);
  });

  it('fails a CSV file whose reply does not say ok with FILE_WRITE_ERROR', async () => {
    const hooks = { logout: vi.fn(), notify: vi.fn() };
    const b = make_back_end(hooks, { csv: async () => ({ ok: 'true' }), save_dialog: async () => '/tmp/a.csv' });
    await expect(b.save_csv('records.csv', {}, 'a.csv')).rejects.toThrow('FILE_WRITE_ERROR');
    expect(hooks.notify.mock.calls).toEqual([[error_message_of('FILE_WRITE_ERROR'), 'error']]);
  });
});
