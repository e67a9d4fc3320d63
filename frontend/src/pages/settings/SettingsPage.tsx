// Seven tabs over the settings records. Every form stays mounted while another tab is shown, so
// switching tabs never loses an edit.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useTranslation } from '../../i18n';
import { use_operation_data, use_unsaved_guard } from '../../lib';
import { AppearanceTab } from './AppearanceTab';
import { OPERATIONS, read_record, read_rows, tab_label_key, TABS, type SettingsTab } from './api';
import { CommercialSettingsForm } from './CommercialSettingsForm';
import { PaymentMethodsTab } from './PaymentMethodsTab';
import './settings.css';
import { TaxRatesTab } from './TaxRatesTab';
import type { SettingsPageProps } from './types';

type FormKey = 'commercial' | 'method' | 'tax' | 'appearance';

export function SettingsPage({ theme, setTheme, dirty }: SettingsPageProps) {
  const { t } = useTranslation();
  const unsaved = use_unsaved_guard();
  const [tab, set_tab] = useState<SettingsTab>('general');
  const [commercial_refresh, set_commercial_refresh] = useState(0);
  const [tax_refresh, set_tax_refresh] = useState(0);
  const [dirty_forms, set_dirty_forms] = useState<Readonly<Record<FormKey, boolean>>>({
    commercial: false,
    method: false,
    tax: false,
    appearance: false,
  });
  const tabs = useRef<Partial<Record<SettingsTab, HTMLButtonElement | null>>>({});

  const preferences = read_record(use_operation_data<unknown>(OPERATIONS.preferences));
  const commercial = read_record(use_operation_data<unknown>(OPERATIONS.commercial, undefined, commercial_refresh));
  const methods = read_rows(use_operation_data<unknown>(OPERATIONS.methods, undefined, commercial_refresh));
  // Loaded on opening, after the commercial and method saves, and after a rate was saved.
  const taxes = read_rows(use_operation_data<unknown>(OPERATIONS.taxes, undefined, commercial_refresh + tax_refresh));

  const any_dirty = Object.values(dirty_forms).some(Boolean);
  useEffect(() => {
    dirty(any_dirty);
  }, [any_dirty, dirty]);

  const flag = (key: FormKey) => (value: boolean) => set_dirty_forms((current) => (current[key] === value ? current : { ...current, [key]: value }));

  const select = (next: SettingsTab, focus = false) => {
    set_tab(next);
    if (focus) tabs.current[next]?.focus();
  };

  // Arrows move between tabs (mirrored on right-to-left pages), Home and End go to the ends;
  // moving also selects.
  const key_down = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = TABS.indexOf(tab);
    const rtl = (document.documentElement.getAttribute('dir') ?? '').toLowerCase() === 'rtl';
    let next: number | null = null;
    if (event.key === 'ArrowRight') next = index + (rtl ? -1 : 1);
    else if (event.key === 'ArrowLeft') next = index + (rtl ? 1 : -1);
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = TABS.length - 1;
    if (next === null) return;
    event.preventDefault();
    const wrapped = (next + TABS.length) % TABS.length;
    select(TABS[wrapped] as SettingsTab, true);
  };

  const guard = unsaved.guard;

  return (
    <div className="settings-page" data-tab={tab}>
      {unsaved.dialog}
      <p className="settings-protected ux-helper">{t('protectedSettings')}</p>
      <div className="settings-nav" role="tablist" aria-label={t('settings')} onKeyDown={key_down}>
        {TABS.map((key) => (
          <button
            key={key}
            ref={(element) => {
              tabs.current[key] = element;
            }}
            type="button"
            role="tab"
            id={`settings-tab-${key}`}
            data-tab={key}
            aria-selected={tab === key}
            aria-controls={`settings-panel-${key}`}
            tabIndex={tab === key ? 0 : -1}
            className={tab === key ? 'settings-tab settings-tab-active' : 'settings-tab'}
            onClick={() => select(key)}
          >
            {t(tab_label_key(key))}
          </button>
        ))}
      </div>
      <CommercialSettingsForm
        tab={tab}
        select={(next) => select(next)}
        loaded={commercial}
        taxes={taxes}
        guard={guard}
        onDirty={flag('commercial')}
        saved={() => set_commercial_refresh((n) => n + 1)}
      />
      <div role="tabpanel" id="settings-panel-tax" aria-labelledby="settings-tab-tax" data-tab="tax" hidden={tab !== 'tax'}>
        <TaxRatesTab taxes={taxes} guard={guard} onDirty={flag('tax')} saved={() => set_tax_refresh((n) => n + 1)} />
      </div>
      <div role="tabpanel" id="settings-panel-payments" aria-labelledby="settings-tab-payments" data-tab="payments" hidden={tab !== 'payments'}>
        <PaymentMethodsTab methods={methods} guard={guard} onDirty={flag('method')} saved={() => set_commercial_refresh((n) => n + 1)} />
      </div>
      <div role="tabpanel" id="settings-panel-appearance" aria-labelledby="settings-tab-appearance" data-tab="appearance" hidden={tab !== 'appearance'}>
        <AppearanceTab loaded={preferences} theme={theme} setTheme={setTheme} guard={guard} onDirty={flag('appearance')} />
      </div>
    </div>
  );
}
