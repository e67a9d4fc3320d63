import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { install_fake_native, type FakeNative } from '../../bridge/fake_native';
import { dictionary_ar, dictionary_fr, translate } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import { shell_harness } from '../../lib/test_support';
import { COMPANY_SECTIONS, CompanyPage } from './CompanyPage';

const OLD_LOGO = 'data:image/png;base64,iVBORw0KGgo=';
const STORED = { name: 'Atlas SARL', legal_form: 'SARL', ice: '001234567000089', country: 'Maroc', logo: OLD_LOGO, extra: 'kept' };

function mount(save: (args: Record<string, unknown>) => unknown = () => ({ ok: true })) {
  const h = shell_harness((op, args) => (op === 'company.get' ? STORED : save(args)), ['company.manage']);
  const dirty = vi.fn();
  render(h.wrap(<CompanyPage dirty={dirty} />));
  return { ...h, dirty };
}

let fake: FakeNative | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

// The program's answer to the open dialog as it reads the chosen file: the bytes (all zero here)
// only for a PNG or JPEG within its limit; null for a closed dialog.
function choose_logo(bytes: number | null, type = 'image/png') {
  fake?.uninstall();
  fake = install_fake_native((message) => {
    if (message.command !== 'dialog_open_image' || bytes === null) return null;
    const readable = type !== '' && bytes <= 300_000;
    return { name: 'logo', size: bytes, type, base64: readable ? 'A'.repeat(Math.ceil(bytes / 3) * 4) : '' };
  });
  fireEvent.click(screen.getByRole('button', { name: translate('replaceLogo') }));
}

const logo_src = () => document.querySelector('.company-logo-preview img')?.getAttribute('src');

describe('CompanyPage', () => {
  it('refuses a logo of 300,001 bytes and a GIF on screen, and keeps the previous logo', async () => {
    const h = mount();
    await screen.findByDisplayValue('Atlas SARL');
    expect(logo_src()).toBe(OLD_LOGO);
    choose_logo(300_001, 'image/png');
    await screen.findByText(translate('logoError'));
    choose_logo(1_000, '');
    await screen.findByText(translate('logoError'));
    expect(logo_src()).toBe(OLD_LOGO);
    // The dialog offers PNG and JPEG files, under the page's own title.
    expect(fake?.messages).toEqual([
      { command: 'dialog_open_image', options: { filters: [{ name: 'PNG / JPEG', extensions: ['png', 'jpg', 'jpeg'] }], title: translate('replaceLogo'), multiple: false } },
    ]);
    expect(h.dirty).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('company.save')).toHaveLength(1));
    expect(h.calls_of('company.save')[0]).toEqual({ record: STORED });
  });

  it('takes a PNG of 300,000 bytes as a data URL and saves the whole record', async () => {
    const h = mount();
    await screen.findByDisplayValue('Atlas SARL');
    // A closed dialog changes nothing and says nothing.
    choose_logo(null);
    await waitFor(() => expect(fake?.messages).toHaveLength(1));
    expect(logo_src()).toBe(OLD_LOGO);
    expect(screen.queryByText(translate('logoError'))).toBeNull();
    choose_logo(300_000, 'image/png');
    await waitFor(() => expect(logo_src()).not.toBe(OLD_LOGO));
    expect(logo_src()?.startsWith('data:image/png;base64,AAAA')).toBe(true);
    expect(screen.queryByText(translate('logoError'))).toBeNull();
    fireEvent.change(screen.getByLabelText(translate('city')), { target: { value: 'Casablanca' } });
    expect(h.dirty).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.state.notes).toContainEqual({ text: 'Entreprise enregistrée', tone: 'success' }));
    const record = h.calls_of('company.save')[0]?.record as Record<string, unknown>;
    const { logo, ...rest } = record;
    expect(rest).toEqual({ ...STORED, logo: undefined, city: 'Casablanca' });
    expect(String(logo)).toMatch(/^data:image\/png;base64,A{8}/);
    expect(String(logo).length).toBe('data:image/png;base64,'.length + 400_000);
    expect(h.dirty).toHaveBeenLastCalledWith(false);
  });

  it('keeps the form after a refused save and restores the loaded values on a confirmed cancel', async () => {
    const h = mount(() => {
      throw new Error('INVALID_INPUT');
    });
    await screen.findByDisplayValue('Atlas SARL');
    fireEvent.change(screen.getByLabelText(translate('companyName')), { target: { value: 'Atlas Maroc' } });
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    await screen.findByRole('alert');
    expect(screen.getByDisplayValue('Atlas Maroc')).toBeTruthy();
    expect(h.dirty).toHaveBeenLastCalledWith(true);
    fireEvent.click(screen.getByRole('button', { name: translate('cancel') }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: translate('formLeave') }));
    expect(screen.getByDisplayValue('Atlas SARL')).toBeTruthy();
    expect(h.dirty).toHaveBeenLastCalledWith(false);
  });
});

describe('texts of the company page', () => {
  it('exist in both dictionaries', () => {
    const sources = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
    const keys = [...collect_keys(sources).keys.keys(), ...COMPANY_SECTIONS.flatMap((s) => [s.title, ...s.fields.map((f) => f.label)])];
    const missing = keys.filter((key) => !Object.hasOwn(dictionary_fr, key) || !Object.hasOwn(dictionary_ar, key));
    expect(missing).toEqual([]);
    expect(keys).toContain('logoError');
  });
});
