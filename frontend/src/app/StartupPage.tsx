import { Eye, EyeOff, FileCheck2, LoaderCircle, ShieldCheck } from 'lucide-react';
import { useId, useState, type FormEvent, type ReactNode } from 'react';
import { NO_BRIDGE, request_operation, set_session_token } from '../bridge';
import { error_code_of, error_message_of, useTranslation } from '../i18n';
import { use_submit } from '../lib/use_submit';
import { next_paint } from '../lib/work_in_progress';
import { BrandMark } from './BrandMark';
import { SupportFooter } from './SupportFooter';
import type { AppInfo, SignedInUser } from './types';

export interface StartupPageProps {
  info: AppInfo | null;
  // The program's refusal of the first information request (its recovery checks, a busy data
  // folder), or null: shown while there is no information, with the retry.
  refusal?: unknown;
  refresh: () => Promise<unknown>;
  controls: ReactNode;
  onLogin: (user: SignedInUser) => void;
}

interface PasswordFieldProps {
  name: string;
  label: string;
  autoComplete: string;
  minLength?: number;
  help?: string;
}

function PasswordField({ name, label, autoComplete, minLength, help }: PasswordFieldProps) {
  const { t } = useTranslation();
  const [shown, set_shown] = useState(false);
  const id = `startup-${name}`;
  const help_id = `${id}-help`;
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <div className="password-field">
        <input
          id={id}
          name={name}
          type={shown ? 'text' : 'password'}
          required
          minLength={minLength}
          autoComplete={autoComplete}
          dir="ltr"
          aria-describedby={help ? help_id : undefined}
        />
        <button
          type="button"
          className="password-toggle"
          aria-pressed={shown}
          aria-controls={id}
          aria-label={t(shown ? 'hidePassword' : 'showPassword')}
          title={t(shown ? 'hidePassword' : 'showPassword')}
          onClick={() => set_shown((v) => !v)}
        >
          {shown ? <EyeOff size={18} aria-hidden="true" /> : <Eye size={18} aria-hidden="true" />}
        </button>
      </div>
      {help ? (
        <small id={help_id} className="field-help">
          {help}
        </small>
      ) : null}
    </div>
  );
}

export function StartupPage({ info, refusal = null, refresh, controls, onLogin }: StartupPageProps) {
  const { t } = useTranslation();
  const login = info !== null && info.initialized === true;
  // The program answers these two on its window's own thread: the busy state is drawn first.
  const { busy, submit: submit_once, running } = use_submit({ working: login ? 'loginBusy' : 'setupBusy' });
  const [error, set_error] = useState('');
  // The latest refusal a retry was answered with; kept as the failure, not as text, so the sentence
  // follows a change of language like the rest of the screen.
  const [retry_refusal, set_retry_refusal] = useState<unknown>(null);
  const [success, set_success] = useState('');
  const [recovery_open, set_recovery_open] = useState(false);
  const title_id = useId();
  const mode = login ? 'login' : 'setup';

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running()) return;
    set_error('');
    set_success('');
    const data = new FormData(event.currentTarget);
    const text = (name: string) => {
      const value = data.get(name);
      return typeof value === 'string' ? value : '';
    };
    const fields: Record<string, string> = login
      ? { username: text('username'), password: text('password') }
      : { name: text('name'), username: text('username'), password: text('password'), confirmation: text('confirmation') };
    if (!login && fields.password !== fields.confirmation) {
      set_error(t('passwordMismatch'));
      return;
    }
    await submit_once(async () => {
      try {
        await next_paint();
        if (login) {
          const reply = await request_operation<{ token: string; user: SignedInUser }>('auth.login', fields);
          set_session_token(reply.token);
          onLogin(reply.user);
        } else {
          await request_operation('auth.setup', fields);
          await refresh();
          set_success(t('setupDone'));
        }
      } catch (failure) {
        set_error(error_message_of(failure));
      }
    });
  };

  const retry = () => {
    set_error('');
    set_retry_refusal(null);
    // A program that answered with a refusal (its recovery checks, a busy data folder) says why;
    // only a missing bridge means the page runs outside the desktop program.
    refresh().catch((failure: unknown) => {
      const code = error_code_of(failure);
      if (code === undefined || code === NO_BRIDGE) set_error(t('nativeOnly'));
      else set_retry_refusal(failure);
    });
  };

  const refused = info === null ? (retry_refusal ?? refusal) : null;
  const alert = error || (refused !== null ? error_message_of(refused) : '');

  return (
    <main className="startup-page">
      <div className="startup-controls">{controls}</div>
      <section className={login ? 'startup-layout startup-login' : 'startup-layout'}>
        <div className="startup-brand">
          <BrandMark />
          <div className="brand-copy">
            <FileCheck2 size={42} strokeWidth={1.4} aria-hidden="true" />
            <h2>{t('brandStatement')}</h2>
            <p>{t('brandDescription')}</p>
            <div className="brand-document" aria-hidden="true">
              <span>TAVMIR</span>
              <i />
              <i />
              <i />
              <span>QUILLANCE VEXA</span>
            </div>
          </div>
          <p className="brand-foot">
            <ShieldCheck size={16} aria-hidden="true" /> Tavmir · Quillance Vexa
          </p>
        </div>
        <div className="startup-content">
          <div className="startup-heading">
            <p className="eyebrow">TAVMIR QUILLANCE VEXA</p>
            {/* Refused data may well hold an administrator: the heading does not invite to create
                one, it says the start-up cannot go on; the alert below says why. */}
            <h1 id={title_id}>{t(refused === null ? mode : 'error')}</h1>
            {refused === null ? <p>{t(login ? 'loginSubtitle' : 'adminSubtitle')}</p> : null}
          </div>
          {info === null ? (
            <div className="startup-loading" role="status">
              {/* A refused start-up is not loading: the alert below says why. */}
              {refused === null ? <p>{t('loading')}</p> : null}
              <button type="button" onClick={retry}>
                {t('startupRetry')}
              </button>
            </div>
          ) : (
            <form
              key={mode}
              className="startup-form"
              aria-labelledby={title_id}
              aria-describedby={alert ? 'startup-error' : undefined}
              onSubmit={(event) => void submit(event)}
            >
              <fieldset className="form-fieldset" disabled={busy}>
                {login ? null : (
                  <div className="field">
                    <label htmlFor="startup-name">{t('adminName')}</label>
                    <input id="startup-name" name="name" required autoComplete="name" />
                  </div>
                )}
                <div className="field">
                  <label htmlFor="startup-username">{t('username')}</label>
                  <input id="startup-username" name="username" required autoComplete="username" dir="ltr" />
                </div>
                {login ? (
                  <PasswordField name="password" label={t('loginPassword')} autoComplete="current-password" />
                ) : (
                  <>
                    <PasswordField name="password" label={t('password')} autoComplete="new-password" minLength={10} help={t('passwordHelp')} />
                    <PasswordField name="confirmation" label={t('confirmPassword')} autoComplete="new-password" minLength={10} />
                  </>
                )}
                <button type="submit" className="primary" disabled={busy} aria-busy={busy ? 'true' : undefined}>
                  {busy ? <LoaderCircle className="ux-spinner" size={16} aria-hidden="true" /> : null}
                  {busy ? t(login ? 'loginBusy' : 'setupBusy') : t(login ? 'signIn' : 'setup')}
                </button>
                {login ? (
                  <button
                    type="button"
                    className="text-button"
                    aria-expanded={recovery_open}
                    aria-controls="startup-recovery"
                    onClick={() => set_recovery_open((v) => !v)}
                  >
                    {t('forgotPassword')}
                  </button>
                ) : null}
              </fieldset>
              {login && recovery_open ? (
                <div id="startup-recovery" className="recovery-help">
                  <p>{t('recoveryHelp')}</p>
                  <p>{t('recoveryExplain')}</p>
                </div>
              ) : null}
            </form>
          )}
          {alert ? (
            <p id="startup-error" className="inline-error" role="alert" style={{ whiteSpace: 'pre-line' }}>
              {alert}
            </p>
          ) : null}
          {success ? (
            <p className="inline-success" role="status">
              {success}
            </p>
          ) : null}
          <SupportFooter />
        </div>
      </section>
    </main>
  );
}
