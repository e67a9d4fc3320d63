import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { install_fake_native, type FakeNative } from '../bridge/fake_native';
import { request_operation } from '../bridge';
import { error_message_table, set_language, translate } from '../i18n';
import { deferred } from '../lib/test_support';
import { WorkingLine } from '../lib/WorkingLine';
import { StartupPage } from './StartupPage';

let fake: FakeNative | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

const INFO = { name: 'Tavmir Quillance Vexa', version: '1.2.0', productId: 'TAVMIR_QUILLANCE_VEXA', initialized: true };

// A start-up the program refuses reaches this screen as the code of a request: the screen tells
// the user why in the sentence of that code, never as a missing desktop program.
describe('StartupPage: refusals of the recovery checks', () => {
  it('shows the sentence of a sign-in refused by the recovery checks', async () => {
    fake = install_fake_native(() => {
      throw new Error('RECOVERY_ROLLBACK_DETECTED');
    });
    render(<StartupPage info={INFO} refresh={async () => INFO} controls={null} onLogin={() => {}} />);
    fireEvent.change(screen.getByLabelText(translate('username')), { target: { value: 'amina' } });
    fireEvent.change(screen.getByLabelText(translate('loginPassword')), { target: { value: 'correct horse' } });
    fireEvent.click(screen.getByRole('button', { name: translate('signIn') }));
    expect((await screen.findByRole('alert')).textContent).toBe(error_message_table.RECOVERY_ROLLBACK_DETECTED?.[0]);
  });

  const retries = [
    // The program answered: its refusal is named.
    { why: 'a data folder held by another window', code: 'RECOVERY_LOCK_TIMEOUT', bridge: true, text: error_message_table.RECOVERY_LOCK_TIMEOUT?.[0] },
    { why: 'a ledger that went missing', code: 'RECOVERY_LEDGER_MISSING', bridge: true, text: error_message_table.RECOVERY_LEDGER_MISSING?.[0] },
    // No desktop program at all.
    { why: 'no bridge', code: null, bridge: false, text: translate('nativeOnly') },
  ];
  it.each(retries)('says why the information cannot be read on retry: $why', async ({ code, bridge, text }) => {
    if (bridge) {
      fake = install_fake_native(() => {
        throw new Error(code ?? '');
      });
    }
    render(<StartupPage info={null} refresh={() => request_operation('app.info')} controls={null} onLogin={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: translate('startupRetry') }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
  });

  it('keeps the reason of a refused start-up in the language of the moment, and a retry replaces it', async () => {
    const refusal = new Error('RECOVERY_UNTRUSTED_HISTORY');
    fake = install_fake_native(() => {
      throw new Error('RECOVERY_LOCK_TIMEOUT');
    });
    render(<StartupPage info={null} refusal={refusal} refresh={() => request_operation('app.info')} controls={null} onLogin={() => {}} />);
    const entry = error_message_table.RECOVERY_UNTRUSTED_HISTORY;
    try {
      expect(screen.getByRole('alert').textContent).toBe(entry?.[0]);
      act(() => set_language('ar'));
      expect(screen.getByRole('alert').textContent).toBe(entry?.[1]);
      // A retry the program refuses for another reason names that reason instead.
      fireEvent.click(screen.getByRole('button', { name: translate('startupRetry') }));
      await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(error_message_table.RECOVERY_LOCK_TIMEOUT?.[1]));
      expect(document.querySelector('form')).toBeNull();
    } finally {
      act(() => set_language('fr'));
    }
  });
});

// Creating the first administrator and signing in wait on the password hash: the button turns busy
// with its spinner and the frame's working line shows until the answer.
describe('StartupPage: the wait for the password hash', () => {
  it.each([
    ['setup', { ...INFO, initialized: false }, 'setupBusy', 'auth.setup'],
    ['sign-in', INFO, 'loginBusy', 'auth.login'],
  ])('%s shows that it works from the press until the answer', async (_why, info, label, operation) => {
    const answer = deferred<unknown>();
    fake = install_fake_native((m) => (m.operation === operation ? answer.promise : INFO));
    render(
      <>
        <WorkingLine />
        <StartupPage info={info} refresh={async () => INFO} controls={null} onLogin={() => {}} />
      </>,
    );
    const form = document.querySelector('form') as HTMLFormElement;
    for (const input of Array.from(form.querySelectorAll('input'))) fireEvent.change(input, { target: { value: 'correct horse battery' } });
    fireEvent.submit(form);
    const button = form.querySelector('button[type="submit"]') as HTMLButtonElement;
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.querySelector('.ux-spinner')).not.toBeNull();
    expect(document.querySelector('.ux-working')?.textContent).toBe(translate(label));
    await waitFor(() => expect(fake?.messages.some((m) => m.operation === operation)).toBe(true));
    expect(document.querySelector('.ux-working')?.textContent).toBe(translate(label));
    await act(async () => answer.reject(new Error('INVALID_INPUT')));
    await waitFor(() => expect(document.querySelector('.ux-working')).toBeNull());
    expect(button.getAttribute('aria-busy')).toBeNull();
  });
});
