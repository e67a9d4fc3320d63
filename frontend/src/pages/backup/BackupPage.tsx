// The backup page: an administrator writes a backup of the data to a file of their choice, or
// replaces the data with a backup after confirming which one. Both run in the program while the
// page shows which step they have reached.
import { DatabaseBackup, History, LifeBuoy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { BACKUP_FILTER, ask_dialog, message_dialog, open_dialog, save_dialog } from '../../bridge';
import { UxButton } from '../../components';
import { format_list_date } from '../../format';
import { error_message_of, useTranslation } from '../../i18n';
import { BACKUP_PROGRESS_EVENT, INLINE, use_shell, use_submit } from '../../lib';
import {
  BACKUP_OPERATIONS,
  PHASE_KEYS,
  date_in_backup_name,
  default_backup_name,
  file_name_of,
  read_phase,
  reply_ok,
  type BackupAction,
  type BackupPhase,
} from './api';
import './backup.css';

// A reply that does not say the work was done is shown as the generic failure.
const NOT_CONFIRMED = 'BACKUP_NOT_CONFIRMED';

export function BackupPage() {
  const { t, language } = useTranslation();
  const { run, notify, logout } = use_shell();
  // One action at a time; its progress line below says where it is.
  const { busy, submit, running } = use_submit({ working: null });
  // The action whose request is with the program, once its dialogs are answered.
  const [sending, set_sending] = useState<BackupAction | null>(null);
  const [phase, set_phase] = useState<BackupPhase | null>(null);
  const [error, set_error] = useState('');
  const [last_backup, set_last_backup] = useState('');

  useEffect(() => {
    const heard = (event: Event) => {
      if (!running()) return;
      const next = read_phase((event as CustomEvent<unknown>).detail);
      if (next) set_phase(next);
    };
    window.addEventListener(BACKUP_PROGRESS_EVENT, heard);
    return () => window.removeEventListener(BACKUP_PROGRESS_EVENT, heard);
  }, []);

  const send = async (action: BackupAction, path: string) => {
    // Drawn before the request leaves, so even a quick backup shows that it ran.
    flushSync(() => {
      set_phase(null);
      set_sending(action);
    });
    const reply = await run(BACKUP_OPERATIONS[action], { path }, INLINE);
    if (!reply_ok(reply)) throw new Error(NOT_CONFIRMED);
  };

  const create = async () => {
    const path = await save_dialog({ defaultPath: default_backup_name(), filters: [BACKUP_FILTER] });
    if (path === null) return;
    await send('create', path);
    set_last_backup(path);
    notify(t('w5BackupDone'), 'success');
  };

  const restore = async () => {
    const path = await open_dialog({ filters: [BACKUP_FILTER] });
    if (path === null) return;
    const date = date_in_backup_name(path);
    const message = [
      t('restoreConfirm'),
      '',
      t('restoreFileLine', { name: file_name_of(path) }),
      date ? t('restoreDateLine', { date: format_list_date(date, language) }) : t('restoreDateUnknown'),
      t('restoreReplaceLine'),
    ].join('\n');
    const confirmed = await ask_dialog(message, {
      title: t('restore'),
      kind: 'warning',
      okLabel: t('restoreAction'),
      cancelLabel: t('cancel'),
    });
    if (!confirmed) return;
    await send('restore', path);
    // The program has ended every session: the sign-in screen follows at once.
    logout();
    notify(t('restoreSuccess'), 'success');
    await message_dialog(`${t('restoreSuccess')}\n\n${t('restoreRelogin')}`, { title: t('restore'), kind: 'info' });
  };

  const act = (action: BackupAction) =>
    submit(async () => {
      set_error('');
      try {
        await (action === 'create' ? create() : restore());
      } catch (failure) {
        // Shown in place and once as a notification; an ended session has signed out already.
        const text = error_message_of(failure);
        set_error(text);
        notify(text, 'error');
      } finally {
        set_sending(null);
        set_phase(null);
      }
    });

  return (
    <div className="backup-page" aria-busy={busy ? 'true' : 'false'}>
      {error ? (
        <p className="backup-error" role="alert">
          {error}
        </p>
      ) : null}
      {sending ? (
        <div className="backup-progress" role="status" aria-live="polite">
          <strong>{t(sending === 'create' ? 'backupRunning' : 'restoreRunning')}</strong>
          <progress aria-label={t(sending === 'create' ? 'backupRunning' : 'restoreRunning')} />
          <span className="ux-helper">
            {phase ? `${t(PHASE_KEYS[phase])} · ` : ''}
            {t('backupKeepOpen')}
          </span>
        </div>
      ) : null}
      <section className="panel backup-create" aria-labelledby="backup-create-title">
        <h2 id="backup-create-title">
          <DatabaseBackup size={20} aria-hidden="true" />
          {t('w5BackupZone')}
        </h2>
        <p>{t('w5BackupExplain')}</p>
        <div className="actions">
          <UxButton variant="primary" busy={busy} onClick={() => void act('create')}>
            {t('backupCreate')}
          </UxButton>
        </div>
        {last_backup ? (
          <div className="backup-status" data-testid="backup-status">
            <p>
              {t('w5BackupDone')} · <bdi dir="ltr">{file_name_of(last_backup)}</bdi>
            </p>
            <p className="ux-helper">
              {t('w5BackupLocation')}: <bdi dir="ltr">{last_backup}</bdi>
            </p>
          </div>
        ) : null}
      </section>
      <section className="panel backup-restore" aria-labelledby="backup-restore-title">
        <h2 id="backup-restore-title">
          <History size={20} aria-hidden="true" />
          {t('w5RestoreZone')}
        </h2>
        <p>{t('w5RestoreExplain')}</p>
        <p className="ux-helper">{t('backupHelp')}</p>
        <div className="actions">
          <UxButton variant="danger" disabled={busy} onClick={() => void act('restore')}>
            {t('restore')}
          </UxButton>
        </div>
      </section>
      <section className="panel backup-move" aria-labelledby="backup-move-title">
        <h2 id="backup-move-title">
          <LifeBuoy size={20} aria-hidden="true" />
          {t('backupMoveTitle')}
        </h2>
        <p>{t('backupMoveIntro')}</p>
        <ol>
          <li>{t('backupMoveInstall')}</li>
          <li>{t('backupMoveAdmin')}</li>
          <li>{t('backupMoveRestore')}</li>
          <li>{t('backupMoveRelogin')}</li>
        </ol>
        <p className="ux-helper">{t('backupMoveKeep')}</p>
      </section>
    </div>
  );
}
