import { afterEach, describe, expect, it } from 'vitest';
import { install_fake_native, type FakeNative } from './fake_native';
import { request_operation, request_save_csv, save_csv_via_dialog, set_session_token } from './index';

let fake: FakeNative | undefined;
afterEach(() => {
  fake?.uninstall();
  set_session_token(null);
});

describe('bridge commands', () => {
  it('sends the token of the moment and an empty args object when none is given', async () => {
    fake = install_fake_native(() => ({ initialized: false }));
    await request_operation('app.info');
    set_session_token('tok-1');
    const pending = request_operation('auth.me', { a: 1 });
    set_session_token(null);
    await pending;
    expect(fake.messages).toEqual([
      { command: 'quillance_request', token: null, operation: 'app.info', args: {} },
      { command: 'quillance_request', token: 'tok-1', operation: 'auth.me', args: { a: 1 } },
    ]);
  });

  it('rejects with the bare code the back end answered', async () => {
    fake = install_fake_native(() => {
      throw new Error('UNAUTHORIZED');
    });
    await expect(request_operation('dashboard')).rejects.toThrow(/^UNAUTHORIZED$/);
  });

  it('fails every call when there is no desktop program', async () => {
    await expect(request_operation('app.info')).rejects.toBeInstanceOf(Error);
  });
});

describe('save_csv_via_dialog', () => {
  it('returns null and sends nothing when the dialog is cancelled', async () => {
    fake = install_fake_native((m) => (m.command === 'dialog_save' ? null : { ok: true }));
    expect(await save_csv_via_dialog('records.csv', { entity: 'clients' }, 'clients.csv')).toBeNull();
    expect(fake.messages).toEqual([
      { command: 'dialog_save', options: { defaultPath: 'clients.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } },
    ]);
  });

  it('writes to the chosen path and fails with FILE_WRITE_ERROR when the reply is not ok', async () => {
    const replies: unknown[] = [{ ok: true, path: '/tmp/a.csv' }, { path: '/tmp/a.csv' }, { ok: 'true' }];
    fake = install_fake_native((m) => (m.command === 'dialog_save' ? '/tmp/a.csv' : replies.shift()));
    set_session_token('tok');
    expect(await save_csv_via_dialog('reports.csv', { report: 'turnover' }, 'turnover.csv')).toBe('/tmp/a.csv');
    expect(fake.messages[1]).toEqual({
      command: 'quillance_save_csv',
      token: 'tok',
      operation: 'reports.csv',
      args: { report: 'turnover' },
      path: '/tmp/a.csv',
    });
    await expect(save_csv_via_dialog('reports.csv', {}, 'x.csv')).rejects.toThrow('FILE_WRITE_ERROR');
    await expect(request_save_csv('imports.template', { entity: 'clients' }, '/tmp/b.csv')).resolves.toEqual({ ok: 'true' });
  });
});
