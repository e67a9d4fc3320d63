import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { install_fake_native, type FakeNative } from '../../bridge/fake_native';
import { dictionary_ar, dictionary_fr, error_message_table, set_language, translate } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import { deferred, shell_harness, type Answer } from '../../lib/test_support';
import { BACKUP_PROGRESS_EVENT } from '../../lib';
import { PHASE_KEYS } from './api';
import { BackupPage } from './BackupPage';

// The native dialogs: each command answers from the test's table (a function may wait).
type DialogAnswers = Partial<Record<'dialog_save' | 'dialog_open' | 'dialog_message', (message: Record<string, unknown>) => unknown>>;

let fake: FakeNative | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
  vi.useRealTimers();
});

function mount(answer: Answer, dialogs: DialogAnswers) {
  fake = install_fake_native((message) => {
    const command = message.command as keyof DialogAnswers;
    const reply = dialogs[command];
    return reply ? reply(message) : null;
  });
  const h = shell_harness(answer, ['backup.manage']);
  render(h.wrap(<BackupPage />));
  return h;
}

const dialog_messages = (command: string) => (fake?.messages ?? []).filter((m) => m.command === command);
const root = () => document.querySelector('.backup-page') as HTMLElement;
const create_button = () => screen.getByRole('button', { name: translate('backupCreate') });
const restore_button = () => screen.getByRole('button', { name: translate('restore') });

function progress(detail: unknown) {
  act(() => {
    window.dispatchEvent(new CustomEvent(BACKUP_PROGRESS_EVENT, { detail }));
  });
}

describe('BackupPage: writing a backup', () => {
  it('runs one action for a double click, shows its busy state and step, then the file written', async () => {
    const chosen = deferred<unknown>();
    const reply = deferred<unknown>();
    const h = mount(() => reply.promise, { dialog_save: () => chosen.promise });

    // Both clicks land before the page is drawn again, as a quick double click does: only the
    // running guard refuses the second (and the restore click beside it).
    act(() => {
      create_button().click();
      create_button().click();
      restore_button().click();
    });
    await waitFor(() => expect(dialog_messages('dialog_save')).toHaveLength(1));
    expect(dialog_messages('dialog_open')).toHaveLength(0);
    expect(root().getAttribute('aria-busy')).toBe('true');
    expect(create_button().getAttribute('aria-busy')).toBe('true');
    expect((restore_button() as HTMLButtonElement).disabled).toBe(true);
    // The dialog proposes the day's name and the program's own file type only.
    const options = dialog_messages('dialog_save')[0]?.options as { defaultPath: string; filters: unknown };
    expect(options.defaultPath).toMatch(/^quillance-\d{4}-\d{2}-\d{2}\.db$/);
    expect(options.filters).toEqual([{ name: 'Quillance Vexa', extensions: ['db'] }]);

    chosen.resolve('/media/usb/Sauvegardes/quillance-2026-12-14.db');
    await screen.findByRole('status');
    expect(screen.getByRole('status').textContent).toContain(translate('backupRunning'));
    progress('copy');
    expect(screen.getByRole('status').textContent).toContain(translate(PHASE_KEYS.copy));
    progress('validation');
    expect(screen.getByRole('status').textContent).toContain(translate(PHASE_KEYS.validation));
    // A notice that is not one of the steps changes nothing.
    progress('<img>');
    expect(screen.getByRole('status').textContent).toContain(translate(PHASE_KEYS.validation));
    fireEvent.click(create_button());
    expect(h.calls_of('backup.create')).toEqual([{ path: '/media/usb/Sauvegardes/quillance-2026-12-14.db' }]);

    reply.resolve({ ok: true });
    await waitFor(() => expect(root().getAttribute('aria-busy')).toBe('false'));
    expect(screen.queryByRole('status')).toBeNull();
    expect(h.state.notes).toEqual([{ text: 'Sauvegarde créée', tone: 'success' }]);
    const status = screen.getByTestId('backup-status');
    const isolated = [...status.querySelectorAll('bdi')].map((b) => [b.getAttribute('dir'), b.textContent]);
    expect(isolated).toEqual([
      ['ltr', 'quillance-2026-12-14.db'],
      ['ltr', '/media/usb/Sauvegardes/quillance-2026-12-14.db'],
    ]);
    expect(status.textContent).toBe(
      'Sauvegarde créée · quillance-2026-12-14.dbEmplacement: /media/usb/Sauvegardes/quillance-2026-12-14.db',
    );
    expect(status.querySelector('.ux-helper')?.textContent).toContain('Emplacement: ');
    // Progress heard after the end is not shown.
    progress('swap');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('proposes the Casablanca day also just after midnight there, when the machine is still on the day before', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    // 23:30 in UTC is 00:30 the next day in Casablanca (UTC+1 outside Ramadan).
    vi.setSystemTime(new Date('2026-12-14T23:30:00Z'));
    expect(new Date().toISOString().slice(0, 10)).toBe('2026-12-14');
    mount(() => ({ ok: true }), { dialog_save: () => null });
    fireEvent.click(create_button());
    await waitFor(() => expect(dialog_messages('dialog_save')).toHaveLength(1));
    expect((dialog_messages('dialog_save')[0]?.options as { defaultPath: string }).defaultPath).toBe('quillance-2026-12-15.db');
  });
});

describe('BackupPage: restoring a backup', () => {
  const cases = [
    // The date a backup carries in the name this page proposes is named in the question.
    { why: 'a name with its date', path: '/media/usb/quillance-2026-12-01.db', date_line: 'Sauvegarde du 01/12/2026' },
    // Any other name: the question says the date is not known, so the user checks the file.
    { why: 'a name without a date', path: '/home/u/copie.db', date_line: translate('restoreDateUnknown') },
    // Not a calendar day: no date is claimed.
    { why: 'an impossible day', path: '/home/u/quillance-2026-02-30.db', date_line: translate('restoreDateUnknown') },
  ];
  it.each(cases)('asks to confirm naming the file and its date ($why), then signs out and says so', async ({ path, date_line }) => {
    const h = mount(() => ({ ok: true, relogin: true }), {
      dialog_open: () => path,
      dialog_message: (m) => ((m.options as { kind: string }).kind === 'warning' ? true : null),
    });
    fireEvent.click(restore_button());
    await waitFor(() => expect(h.state.logouts).toBe(1));
    await waitFor(() => expect(dialog_messages('dialog_message')).toHaveLength(2));
    const [question, notice] = dialog_messages('dialog_message');
    const name = path.split('/').pop();
    expect(question?.message).toBe(
      [
        'Cette opération remplacera les données actuelles par celles de la sauvegarde sélectionnée.',
        '',
        `Fichier : ${name}`,
        date_line,
        translate('restoreReplaceLine'),
      ].join('\n'),
    );
    expect(question?.options).toEqual({ title: 'Restaurer une sauvegarde', kind: 'warning', okLabel: 'Restaurer', cancelLabel: 'Annuler' });
    expect((dialog_messages('dialog_open')[0]?.options as { filters: unknown }).filters).toEqual([{ name: 'Quillance Vexa', extensions: ['db'] }]);
    expect(h.calls_of('backup.restore')).toEqual([{ path }]);
    expect(h.state.notes).toEqual([{ text: 'Sauvegarde restaurée avec succès.', tone: 'success' }]);
    expect(notice?.message).toBe('Sauvegarde restaurée avec succès.\n\nReconnectez-vous pour charger les données restaurées.');
    expect(notice?.options).toEqual({ title: 'Restaurer une sauvegarde', kind: 'info' });
  });

  it('names the date in Arabic in the Arabic question', async () => {
    set_language('ar');
    mount(() => ({ ok: true }), { dialog_open: () => '/media/usb/quillance-2026-12-01.db', dialog_message: () => false });
    fireEvent.click(restore_button());
    await waitFor(() => expect(dialog_messages('dialog_message')).toHaveLength(1));
    const message = String(dialog_messages('dialog_message')[0]?.message);
    expect(message).toContain(dictionary_ar.restoreConfirm);
    expect(message).toContain('الملف: quillance-2026-12-01.db');
    expect(message).toMatch(/نسخة بتاريخ .*2026/);
  });
});

describe('BackupPage: cancelled and failed actions', () => {
  const cancellations = [
    { why: 'the save dialog closed', button: 'backupCreate', dialogs: { dialog_save: () => null } },
    { why: 'the open dialog closed', button: 'restore', dialogs: { dialog_open: () => null } },
    { why: 'the confirmation refused', button: 'restore', dialogs: { dialog_open: () => '/x/quillance-2026-12-01.db', dialog_message: () => false } },
  ];
  it.each(cancellations)('sends nothing and shows nothing when $why', async ({ button, dialogs }) => {
    const h = mount(() => ({ ok: true }), dialogs as DialogAnswers);
    fireEvent.click(screen.getByRole('button', { name: translate(button) }));
    await waitFor(() => expect(root().getAttribute('aria-busy')).toBe('false'));
    await waitFor(() => expect((restore_button() as HTMLButtonElement).disabled).toBe(false));
    expect(h.state.calls).toEqual([]);
    expect(h.state.notes).toEqual([]);
    expect(h.state.logouts).toBe(0);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByTestId('backup-status')).toBeNull();
    expect(dialog_messages('dialog_message').filter((m) => (m.options as { kind: string }).kind === 'info')).toEqual([]);
  });

  const failures = [
    { why: 'an existing file', action: 'backupCreate', code: 'FILE_EXISTS', language: 'fr', text: 'Ce fichier existe déjà. Choisissez un autre nom.' },
    { why: 'a backup older than the history', action: 'restore', code: 'RESTORE_FINANCIAL_HISTORY_CONFLICT', language: 'fr', text: dictionary_text('RESTORE_FINANCIAL_HISTORY_CONFLICT', 0) },
    { why: 'a rolled-back copy', action: 'restore', code: 'RECOVERY_ROLLBACK_DETECTED', language: 'ar', text: dictionary_text('RECOVERY_ROLLBACK_DETECTED', 1) },
    { why: 'another installation', action: 'restore', code: 'RECOVERY_UNTRUSTED_HISTORY', language: 'fr', text: dictionary_text('RECOVERY_UNTRUSTED_HISTORY', 0) },
    // A code without a sentence still tells the user something went wrong.
    { why: 'a code without a sentence', action: 'backupCreate', code: 'STORAGE_ERROR', language: 'fr', text: 'Opération impossible' },
    // A reply that does not say the work was done is not a success.
    { why: 'an unconfirmed reply', action: 'backupCreate', code: null, language: 'fr', text: 'Opération impossible' },
  ];
  it.each(failures)('shows the message of $why in the alert, once as a notification, and clears it at the next action', async ({ action, code, language, text }) => {
    set_language(language as 'fr' | 'ar');
    let fail = true;
    const h = mount(
      () => {
        if (!fail) return { ok: true };
        if (code === null) return { ok: false };
        throw new Error(code);
      },
      { dialog_save: () => '/tmp/out/b.db', dialog_open: () => '/tmp/in/b.db', dialog_message: () => true },
    );
    fireEvent.click(screen.getByRole('button', { name: translate(action) }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(text);
    expect(h.state.notes).toEqual([{ text, tone: 'error' }]);
    expect(h.state.logouts).toBe(0);
    expect(screen.queryByTestId('backup-status')).toBeNull();
    expect(root().getAttribute('aria-busy')).toBe('false');

    // The next action starts without the old message, whatever its own outcome.
    fail = false;
    fireEvent.click(create_button());
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    await screen.findByTestId('backup-status');
  });
});

// The sentence of a code in French (0) or Arabic (1).
function dictionary_text(code: string, index: 0 | 1): string {
  const entry = error_message_table[code];
  if (!entry) throw new Error(`no sentence for ${code}`);
  return entry[index];
}

describe('texts of the backup page', () => {
  it('exist in both dictionaries', () => {
    const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
    const keys = [...collect_keys(sources).keys.keys(), ...Object.values(PHASE_KEYS)];
    const missing = keys.filter((key) => !Object.hasOwn(dictionary_fr, key) || !Object.hasOwn(dictionary_ar, key));
    expect(missing).toEqual([]);
    expect(keys).toContain('w5RestoreExplain');
  });
});
