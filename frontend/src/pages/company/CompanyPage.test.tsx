import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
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

function choose_logo(bytes: number, type: string, name = 'logo') {
  const file = new File([new Uint8Array(bytes)], name, { type });
  fireEvent.change(screen.getByLabelText(translate('replaceLogo')), { target: { files: [file] } });
}

const logo_src = () => document.querySelector('.company-logo-preview img')?.getAttribute('src');

describe('CompanyPage', () => {
  it('refuses a logo of 300,001 bytes and a GIF on screen, and keeps the previous logo', async () => {
    const h = mount();
    await screen.findByDisplayValue('Atlas SARL');
    expect(logo_src()).toBe(OLD_LOGO);
    choose_logo(300_001, 'image/png');
    await screen.findByText(translate('logoError'));
    choose_logo(1_000, 'image/gif');
    await screen.findByText(translate('logoError'));
    expect(logo_src()).toBe(OLD_LOGO);
    expect(h.dirty).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: translate('save') }));
    await waitFor(() => expect(h.calls_of('company.save')).toHaveLength(1));
    expect(h.calls_of('company.save')[0]).toEqual({ record: STORED });
  });

  it('takes a PNG of 300,000 bytes as a data URL and saves the whole record', async () => {
    const h = mount();
    await screen.findByDisplayValue('Atlas SARL');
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
