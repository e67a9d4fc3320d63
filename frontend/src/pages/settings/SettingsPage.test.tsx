import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { current_language, dictionary_ar, dictionary_fr, set_language, translate } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import type { Theme } from '../../lib';
import { shell_harness, type Answer } from '../../lib/test_support';
import { tab_label_key, TABS } from './api';
import { SettingsPage } from './SettingsPage';

const COMMERCIAL = {
  numbering: {
    quotation: { prefix: 'DEV', digits: 4, year: true },
    invoice: { prefix: 'FAC', digits: 4, year: true },
    credit: { prefix: 'AV', digits: 4, year: true },
  },
  due_days: 30,
  tax_bp: 2000,
  document_language: 'fr',
  notes: '',
  conditions: '',
  footer: '',
  logo: true,
  orientation: 'portrait',
  currency: 'MAD',
};
const PREFERENCES = { currency: 'MAD', timezone: 'Africa/Casablanca', language: 'fr', theme: 'light', prefixes: { quotation: 'DEV' } };
const TAXES = [
  { id: 't20', label: '20%', rate_bp: 2000, active: 1 },
  { id: 't14', label: '14%', rate_bp: 1400, active: 1 },
  { id: 't7', label: '7%', rate_bp: 700, active: 0 },
];
const METHODS = [
  { code: 'cash', label_fr: 'Espèces', label_ar: 'نقداً', active: 1, position: 0 },
  { code: 'cheque', label_fr: 'Chèque', label_ar: 'شيك', active: 1, position: 2 },
];

function backend(op: string) {
  switch (op) {
    case 'settings.get':
      return PREFERENCES;
    case 'commercial.settings.get':
      return COMMERCIAL;
    case 'tax.list':
      return TAXES;
    case 'payment_methods.list':
      return METHODS;
    case 'tax.save':
      return { id: 'new' };
    default:
      return { ok: true };
  }
}

function mount(answer: Answer = backend) {
  const h = shell_harness(answer, ['settings.manage']);
  const dirty = vi.fn();
  const themes: Theme[] = [];
  function Host() {
    const [theme, set_theme] = useState<Theme>('light');
    return (
      <SettingsPage
        theme={theme}
        setTheme={(next) => {
          themes.push(next);
          set_theme(next);
        }}
        dirty={dirty}
      />
    );
  }
  render(h.wrap(<Host />));
  return { ...h, dirty, themes };
}

// The settings arrive through several loads; a busy machine may take a moment.
const loaded = () => screen.findByDisplayValue('DEV', undefined, { timeout: 4000 });
const tab = (key: string) => screen.getByRole('tab', { name: translate(tab_label_key(key as never)) });
const selected = () => screen.getAllByRole('tab').find((e) => e.getAttribute('aria-selected') === 'true')?.dataset.tab;

describe('SettingsPage tabs', () => {
  it('shows the seven tabs in order and moves with the arrows, mirrored in Arabic, Home and End', async () => {
    mount();
    await loaded();
    expect(screen.getAllByRole('tab').map((e) => e.textContent)).toEqual([
      'Général',
      'Documents',
      'Numérotation',
      'TVA',
      'Paiements',
      'Impression',
      'Langue / Apparence',
    ]);
    const list = screen.getByRole('tablist');
    fireEvent.keyDown(list, { key: 'ArrowRight' });
    expect(selected()).toBe('documents');
    expect(document.activeElement).toBe(tab('documents'));
    fireEvent.keyDown(list, { key: 'End' });
    expect(selected()).toBe('appearance');
    fireEvent.keyDown(list, { key: 'Home' });
    expect(selected()).toBe('general');
    document.documentElement.setAttribute('dir', 'rtl');
    fireEvent.keyDown(list, { key: 'ArrowLeft' });
    expect(selected()).toBe('documents');
    expect(screen.getByRole('tabpanel', { name: translate('settingsDocuments') }).hidden).toBe(false);
  });

  it('keeps an edited numbering rule across tabs and saves it from the Print tab, prefixes in capitals', async () => {
    const h = mount();
    await loaded();
    fireEvent.click(tab('numbering'));
    const prefix = document.getElementById('numbering-invoice-prefix') as HTMLInputElement;
    fireEvent.change(prefix, { target: { value: 'fac' } });
    expect(prefix.value).toBe('FAC');
    fireEvent.change(prefix, { target: { value: 'fact' } });
    fireEvent.change(document.getElementById('numbering-credit-digits') as HTMLInputElement, { target: { value: '6' } });
    fireEvent.click(document.querySelector('input[name="numbering-quotation-year"]') as HTMLInputElement);
    expect(h.dirty).toHaveBeenLastCalledWith(true);
    fireEvent.click(tab('print'));
    fireEvent.change(screen.getByLabelText(translate('footer')), { target: { value: 'SARL au capital de 100 000 MAD' } });
    fireEvent.click(screen.getByLabelText(translate('logoUse')));
    // The edit of the other tab is still there.
    expect((document.getElementById('numbering-invoice-prefix') as HTMLInputElement).value).toBe('FACT');
    fireEvent.click(within(screen.getByRole('tabpanel', { name: translate('settingsPrint') }).closest('form') as HTMLElement).getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('commercial.settings.save')).toHaveLength(1));
    expect(h.calls_of('commercial.settings.save')[0]).toEqual({
      record: {
        ...COMMERCIAL,
        numbering: {
          quotation: { prefix: 'DEV', digits: 4, year: false },
          invoice: { prefix: 'FACT', digits: 4, year: true },
          credit: { prefix: 'AV', digits: 6, year: true },
        },
        footer: 'SARL au capital de 100 000 MAD',
        logo: false,
      },
    });
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: 'Paramètres enregistrés', tone: 'success' }));
    // The save reloads the commercial settings, the methods and the rates.
    await waitFor(() => expect(h.calls_of('commercial.settings.get')).toHaveLength(2));
    expect(h.calls_of('payment_methods.list')).toHaveLength(2);
    expect(h.calls_of('tax.list')).toHaveLength(2);
    expect(h.dirty).toHaveBeenLastCalledWith(false);
  });

  it('offers only active rates as the default VAT and keeps the form after a refused save', async () => {
    const h = mount((op) => {
      if (op === 'commercial.settings.save') throw new Error('INVALID_NUMBERING');
      return backend(op);
    });
    await loaded();
    const vat = screen.getByLabelText(translate('defaults')) as HTMLSelectElement;
    expect([...vat.options].map((o) => o.value)).toEqual(['2000', '1400']);
    fireEvent.change(vat, { target: { value: '1400' } });
    fireEvent.click(screen.getAllByRole('button', { name: translate('save') })[0] as HTMLElement);
    await waitFor(() => expect(h.state.notes).toHaveLength(1));
    expect(h.calls_of('commercial.settings.save')[0]?.record).toMatchObject({ tax_bp: 1400 });
    expect(vat.value).toBe('1400');
  });
});

describe('SettingsPage rates, methods and appearance', () => {
  it('sends a rate typed 5,5 as 550 basis points, and refuses 5,555 without a request', async () => {
    const h = mount();
    await loaded();
    fireEvent.click(tab('tax'));
    const panel = screen.getByRole('tabpanel', { name: translate('settingsTax') });
    fireEvent.change(within(panel).getByLabelText(translate('taxLabel')), { target: { value: 'Réduit' } });
    const rate = within(panel).getByLabelText(translate('tax_bp'));
    fireEvent.change(rate, { target: { value: '5,555' } });
    fireEvent.click(within(panel).getByRole('button', { name: translate('save') }));
    expect(h.state.notes).toEqual([{ text: 'Opération impossible', tone: 'error' }]);
    expect(h.calls_of('tax.save')).toEqual([]);
    fireEvent.change(rate, { target: { value: '5,5' } });
    fireEvent.click(within(panel).getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('tax.save')).toHaveLength(1));
    expect(h.calls_of('tax.save')[0]).toEqual({ label: 'Réduit', rate: '5,5', active: 1, rate_bp: 550 });
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: 'Taux de TVA enregistré', tone: 'success' }));
    expect((within(panel).getByLabelText(translate('taxLabel')) as HTMLInputElement).value).toBe('');
    await waitFor(() => expect(h.calls_of('tax.list')).toHaveLength(2));
  });

  it('loads a chosen rate with its percent and asks before dropping an edit for another', async () => {
    const h = mount();
    await loaded();
    fireEvent.click(tab('tax'));
    const panel = screen.getByRole('tabpanel', { name: translate('settingsTax') });
    fireEvent.click(within(panel).getByRole('button', { name: `20% · ${translate('active')}` }));
    expect((within(panel).getByLabelText(translate('tax_bp')) as HTMLInputElement).value).toBe('20.00');
    fireEvent.change(within(panel).getByLabelText(translate('taxLabel')), { target: { value: 'Normal' } });
    fireEvent.click(within(panel).getByRole('button', { name: `14% · ${translate('active')}` }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('formLeave') }));
    expect((within(panel).getByLabelText(translate('tax_bp')) as HTMLInputElement).value).toBe('14.00');
    fireEvent.click(within(panel).getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('tax.save')).toHaveLength(1));
    expect(h.calls_of('tax.save')[0]).toEqual({ id: 't14', label: '14%', rate_bp: 1400, active: 1, rate: '14.00' });
  });

  it('edits a payment method and reloads the list after the save', async () => {
    const h = mount();
    await loaded();
    fireEvent.click(tab('payments'));
    const panel = screen.getByRole('tabpanel', { name: translate('settingsPayments') });
    fireEvent.click(within(panel).getByRole('button', { name: /Chèque/ }));
    fireEvent.change(within(panel).getByLabelText(translate('label_fr')), { target: { value: 'Chèque bancaire' } });
    fireEvent.change(within(panel).getByLabelText(translate('position')), { target: { value: '9' } });
    fireEvent.click(within(panel).getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('payment_methods.save')).toHaveLength(1));
    expect(h.calls_of('payment_methods.save')[0]).toEqual({ code: 'cheque', label_fr: 'Chèque bancaire', label_ar: 'شيك', active: 1, position: 9 });
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: 'Mode de paiement enregistré', tone: 'success' }));
    await waitFor(() => expect(h.calls_of('payment_methods.list')).toHaveLength(2));
    expect(within(panel).queryByLabelText(translate('label_fr'))).toBeNull();
  });

  it('restores the saved theme and language on cancel, and saves the current ones with the fixed values', async () => {
    const h = mount();
    await loaded();
    fireEvent.click(tab('appearance'));
    const panel = screen.getByRole('tabpanel', { name: translate('settingsAppearance') });
    fireEvent.change(within(panel).getByLabelText(translate('theme')), { target: { value: 'dark' } });
    fireEvent.change(within(panel).getByLabelText('FR / AR'), { target: { value: 'ar' } });
    expect(current_language()).toBe('ar');
    expect(h.themes).toEqual(['dark']);
    expect(h.dirty).toHaveBeenLastCalledWith(true);
    fireEvent.click(within(panel).getByRole('button', { name: translate('cancel') }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('formLeave') }));
    expect(h.themes).toEqual(['dark', 'light']);
    expect(current_language()).toBe('fr');
    expect(h.dirty).toHaveBeenLastCalledWith(false);
    fireEvent.change(within(panel).getByLabelText(translate('theme')), { target: { value: 'dark' } });
    fireEvent.click(within(panel).getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('settings.save')).toHaveLength(1));
    expect(h.calls_of('settings.save')[0]).toEqual({ record: { ...PREFERENCES, language: 'fr', theme: 'dark' } });
    set_language('fr');
  });
});

describe('texts of the settings page', () => {
  it('exist in both dictionaries', () => {
    const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
    const { keys, templates } = collect_keys(sources);
    const all = [...keys.keys(), ...TABS.map(tab_label_key), 'quotations', 'invoices', 'credits', 'active', 'inactive'];
    const missing = all.filter((key) => !Object.hasOwn(dictionary_fr, key) || !Object.hasOwn(dictionary_ar, key));
    expect(missing).toEqual([]);
    expect([...templates.keys()]).toEqual([]);
  });
});
