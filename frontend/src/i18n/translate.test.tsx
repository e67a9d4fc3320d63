import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { dictionary_ar, dictionary_fr, installed_fragments, merge_fragments } from './dictionaries';
import { shared_interface } from './fragments/shared_interface';
import { list_states } from './fragments/list_states';
import { frame_shell } from './fragments/frame_shell';
import { base_vocabulary } from './fragments/base_vocabulary';
import { LANGUAGE_STORAGE_KEY, current_language, reload_language_from_storage, set_language } from './language';
import { plural_category } from './plural';
import { fill_placeholders, lookup, translate, translate_in, useTranslation } from './translate';

describe('plural forms of "uxResultCount"', () => {
  it.each([
    [0, 'Aucun résultat', 'لا توجد نتائج'],
    [1, '1 résultat', 'نتيجة واحدة'],
    [2, '2 résultats', 'نتيجتان'],
    [3, '3 résultats', '3 نتائج'],
    [5, '5 résultats', '5 نتائج'],
    [11, '11 résultats', '11 نتيجة'],
    [100, '100 résultats', '100 نتيجة'],
    [1234, '1234 résultats', '1234 نتيجة'],
  ])('count %i', (count, fr, ar) => {
    expect(translate_in('fr', 'uxResultCount', { count })).toBe(fr);
    expect(translate_in('ar', 'uxResultCount', { count })).toBe(ar);
  });

  it('choose the categories of each language', () => {
    const fr = [0, 1, 2, 3, 11, 100, 1_000_000, 2_000_000, 1_000_001].map((n) => plural_category('fr', n));
    expect(fr).toEqual(['one', 'one', 'other', 'other', 'other', 'other', 'many', 'many', 'other']);
    const ar = [0, 1, 2, 3, 10, 11, 99, 100, 101, 102, 103, 111, 1000].map((n) => plural_category('ar', n));
    expect(ar).toEqual(['zero', 'one', 'two', 'few', 'few', 'many', 'many', 'other', 'other', 'other', 'few', 'many', 'other']);
  });

  it('fall back to French with the French categories when Arabic lacks the key', () => {
    const fr = { w_zero: 'fr zero', w_one: 'fr one {{count}}', w_many: 'fr many {{count}}', w_other: 'fr other {{count}}', plain: 'fr plain' };
    const ar = { w_two: 'ar two', plain_only_ar: 'ar' };
    const dictionaries = { fr: merge_fragments([{ fr, ar: {} }], 'fr'), ar: merge_fragments([{ fr: {}, ar }], 'ar') };
    expect(lookup(dictionaries, 'ar', 'w', { count: 2 })).toBe('ar two');
    // 1,000,000 is "other" in Arabic but "many" in French: the French search uses the French rules.
    expect(lookup(dictionaries, 'ar', 'w', { count: 1_000_000 })).toBe('fr many 1000000');
    expect(lookup(dictionaries, 'ar', 'w', { count: 0 })).toBe('fr zero');
    expect(lookup(dictionaries, 'ar', 'w', { count: 1 })).toBe('fr one 1');
    expect(lookup(dictionaries, 'ar', 'w', { count: 3 })).toBe('fr other 3');
    expect(lookup(dictionaries, 'ar', 'plain')).toBe('fr plain');
    expect(lookup(dictionaries, 'ar', 'missing', { count: 3 })).toBe('missing');
    expect(translate_in('xx', 'uxResultCount', { count: 0 })).toBe('Aucun résultat');
    expect(translate_in('xx', 'uxResultCount', { count: 2 })).toBe('2 résultats');
    expect(translate_in('xx', 'save')).toBe('Enregistrer');
  });

  it('ignore a count that is not a number', () => {
    expect(translate_in('fr', 'uxResultCount', { count: '0' })).toBe('0 résultat');
  });
});

describe('lookup and placeholders', () => {
  it('shows an unknown key as itself, even one named like an object member', () => {
    expect(translate_in('ar', 'someNewStatus')).toBe('someNewStatus');
    expect(translate_in('fr', 'constructor')).toBe('constructor');
    expect(translate_in('fr', 'toString')).toBe('toString');
  });

  it('takes the entries of the latest fragment', () => {
    expect(translate_in('fr', 'error')).toBe('Opération impossible');
    expect(translate_in('ar', 'error')).toBe('تعذر تنفيذ العملية');
    expect(translate_in('fr', 'next')).toBe('Suivant');
    expect(translate_in('ar', 'operator')).toBe('المستخدم');
  });

  it('fills placeholders exactly and leaves those without a value', () => {
    expect(fill_placeholders('A {{name}} B {{ name }} C {{other}}', { name: 'x' })).toBe('A x B x C {{other}}');
    expect(fill_placeholders('{{n}}', { n: 1234567 })).toBe('1234567');
    expect(fill_placeholders('{{n}}', { n: 1e21 })).toBe('1000000000000000000000');
    expect(fill_placeholders('{{n}}', { n: '<b>&amp;' })).toBe('<b>&amp;');
    expect(fill_placeholders('{{n}}', { n: undefined })).toBe('{{n}}');
    expect(fill_placeholders('{{n}} {{m}}', { n: '{{m}}', m: 'z' })).toBe('{{m}} z');
    expect(translate_in('fr', 'listActionsFor', { name: 'Atlas SARL' })).toBe('Actions pour Atlas SARL');
    expect(translate_in('ar', 'formSearchChoice', { label: 'العميل' })).toBe('بحث · العميل');
  });
});

describe('dictionaries', () => {
  it('keep the same keys in the same order in both languages of every fragment', () => {
    // Guards the loop below: the areas' fragments are installed by the composition root.
    expect(installed_fragments().length).toBeGreaterThan(10);
    for (const fragment of installed_fragments()) expect(Object.keys(fragment.ar)).toEqual(Object.keys(fragment.fr));
    expect(Object.keys(dictionary_ar).sort()).toEqual(Object.keys(dictionary_fr).sort());
  });

  it('hold the full frame fragments', () => {
    expect(Object.keys(shared_interface.fr)).toHaveLength(37);
    expect(Object.keys(list_states.fr)).toHaveLength(42);
    expect(Object.keys(frame_shell.fr)).toHaveLength(61);
    expect(Object.keys(base_vocabulary.fr)).toHaveLength(153);
    for (const module of ['clients', 'catalog', 'users', 'roles', 'quotations', 'invoices', 'credits', 'payments', 'receivables', 'reports']) {
      expect(dictionary_fr).toHaveProperty(`listEmpty_${module}`);
      expect(dictionary_ar).toHaveProperty(`listNoResults_${module}`);
    }
    const pages = ['dashboard', 'clients', 'catalog', 'quotations', 'invoices', 'credits', 'payments', 'receivables', 'reports', 'company', 'users', 'roles', 'settings', 'backup'];
    for (const page of pages) expect(dictionary_ar).toHaveProperty(`subtitle_${page}`);
  });

  it('write French with the typographic apostrophe and ellipsis, and carry no markup', () => {
    for (const [key, text] of Object.entries(dictionary_fr)) {
      expect(text, key).not.toMatch(/'|\.\.\.|[<>]/);
    }
    expect(Object.keys(dictionary_fr).every((key) => /^[A-Za-z0-9_]+$/.test(key))).toBe(true);
  });
});

function Probe() {
  const { t } = useTranslation();
  return <p>{t('save')}</p>;
}

describe('current language', () => {
  it('redraws translating views and sets dir, lang and storage on a change', () => {
    render(<Probe />);
    expect(screen.getByText('Enregistrer')).toBeTruthy();
    act(() => set_language('ar'));
    expect(screen.getByText('حفظ')).toBeTruthy();
    expect(document.documentElement.getAttribute('dir')).toBe('rtl');
    expect(document.documentElement.getAttribute('lang')).toBe('ar');
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe('ar');
    expect(translate('cancel')).toBe('إلغاء');
    act(() => set_language('fr'));
    expect(document.documentElement.getAttribute('dir')).toBe('ltr');
  });

  it('starts from any non-empty stored value, else French', () => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, 'de');
    reload_language_from_storage();
    expect(current_language()).toBe('de');
    expect(translate('save')).toBe('Enregistrer');
    localStorage.setItem(LANGUAGE_STORAGE_KEY, '');
    reload_language_from_storage();
    expect(current_language()).toBe('fr');
    localStorage.removeItem(LANGUAGE_STORAGE_KEY);
    reload_language_from_storage();
    expect(current_language()).toBe('fr');
  });
});
