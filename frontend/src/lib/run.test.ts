import { describe, expect, it, vi } from 'vitest';
import { error_message_of, translate } from '../i18n';
import { INLINE, make_run } from './run';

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
