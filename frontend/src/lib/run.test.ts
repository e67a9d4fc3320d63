import { describe, expect, it, vi } from 'vitest';
import { error_message_of, translate } from '../i18n';
import { make_run } from './run';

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
});
