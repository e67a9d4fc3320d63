// Language and theme: both apply at once; saving stores them in the preferences, cancelling puts
// the stored ones back.
import { useState, type FormEvent } from 'react';
import { FormActions, FormField, LanguageSelect } from '../../components';
import { current_language, set_language, useTranslation } from '../../i18n';
import { LoadingState, use_shell, use_submit, type Theme } from '../../lib';
import { save_preferences, type SettingsRecord } from './api';

export interface AppearanceTabProps {
  loaded: SettingsRecord | null;
  theme: Theme;
  setTheme: (theme: Theme) => void;
  guard: (dirty: boolean, action: () => void) => void;
  onDirty: (dirty: boolean) => void;
}

export function AppearanceTab({ loaded, theme, setTheme, guard, onDirty }: AppearanceTabProps) {
  const { t } = useTranslation();
  const { run, notify } = use_shell();
  const [saved, set_saved] = useState<SettingsRecord | null>(null);
  const [changed, set_changed] = useState(false);
  const { busy, submit: submit_once, running } = use_submit();
  const stored = saved ?? loaded;

  const mark = (value: boolean) => {
    set_changed(value);
    onDirty(value);
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running() || stored === null) return;
    const record = { ...stored, language: current_language(), theme, currency: 'MAD', timezone: 'Africa/Casablanca' };
    await submit_once(async () => {
      try {
        await save_preferences(run, record);
        set_saved(record);
        mark(false);
        notify(t('settingsSaved'), 'success');
      } catch {
        // Shown by run.
      }
    });
  };

  const cancel = () =>
    guard(changed, () => {
      setTheme(stored?.theme === 'dark' ? 'dark' : 'light');
      set_language(typeof stored?.language === 'string' && stored.language !== '' ? stored.language : 'fr');
      mark(false);
    });

  if (stored === null) return <LoadingState />;

  return (
    <form className="panel settings-appearance" onSubmit={submit}>
      <h2>{t('settingsAppearance')}</h2>
      <fieldset className="form-fieldset" disabled={busy}>
        <div className="ux-form-grid">
          <div className="ux-field" onChange={() => !changed && mark(true)}>
            <label htmlFor="appearance-language">{t('language')}</label>
            <LanguageSelect id="appearance-language" className="settings-language" />
          </div>
          <FormField id="appearance-theme" label={t('theme')}>
            <select
              name="theme"
              value={theme}
              onChange={(e) => {
                setTheme(e.target.value === 'dark' ? 'dark' : 'light');
                if (!changed) mark(true);
              }}
            >
              <option value="light">{t('light')}</option>
              <option value="dark">{t('dark')}</option>
            </select>
          </FormField>
          <FormField id="appearance-currency" label={t('currency')}>
            <input value="MAD" readOnly dir="ltr" />
          </FormField>
          <FormField id="appearance-timezone" label={t('timezone')}>
            <input value="Africa/Casablanca" readOnly dir="ltr" />
          </FormField>
        </div>
      </fieldset>
      <FormActions busy={busy} cancel={cancel} />
    </form>
  );
}
