import { describe, expect, it } from 'vitest';
import { dictionary_ar, dictionary_fr } from '../../i18n';
import { collect_keys } from '../../i18n/key_scan';
import { GROUP_LABEL_KEYS, PERMISSION_CODES, permission_label } from './permissions';
import { catalog_import_columns, client_import_columns, import_column_label } from './import/import_model';
import { POLICY_KEYS, PREVIEW_LABELS, RESULT_LABELS, SHARED_LABELS, STEP_KEYS } from './import/ImportWizard';
import { NEW_LABEL, SAVED_MESSAGE, SEARCH_PLACEHOLDER } from './RecordsWorkspace';

const SOURCES = import.meta.glob<string>(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });

// Keys reached through a table or a value rather than a literal at the call.
function indirect_keys(): string[] {
  const seen: string[] = [];
  const record = (key: string) => {
    seen.push(key);
    return key;
  };
  for (const code of PERMISSION_CODES) permission_label(code, record);
  for (const column of client_import_columns) import_column_label('clients', column, record);
  for (const column of catalog_import_columns) import_column_label('catalog_items', column, record);
  import_column_label('clients', 'unknown', record);
  const pages = ['clients', 'catalog', 'users', 'roles'];
  return [
    ...seen,
    ...Object.values(GROUP_LABEL_KEYS),
    ...Object.values(NEW_LABEL),
    ...Object.values(SAVED_MESSAGE),
    ...Object.values(SEARCH_PLACEHOLDER),
    ...STEP_KEYS,
    ...Object.values(POLICY_KEYS),
    ...Object.values(PREVIEW_LABELS),
    ...Object.values(RESULT_LABELS),
    ...Object.values(SHARED_LABELS),
    // Row actions of the import, the archive and delete words, the product types and the pages.
    'create',
    'update',
    'ignore',
    'error',
    'archive',
    'delete',
    'product',
    'service',
    ...pages,
    ...pages.map((page) => `subtitle_${page}`),
    ...pages.map((page) => `listEmpty_${page}`),
    ...pages.map((page) => `listNoResults_${page}`),
  ];
}

describe('texts of the records pages', () => {
  const { keys, templates } = collect_keys(SOURCES);

  it('finds the calls it is meant to check', () => {
    for (const key of ['importData', 'reconnect', 'uxCsvSaved', 'importFileError']) expect(keys.has(key), key).toBe(true);
  });

  it('exist in the French and in the Arabic dictionary', () => {
    const missing: string[] = [];
    for (const key of new Set([...keys.keys(), ...indirect_keys()])) {
      for (const [language, dictionary] of [['fr', dictionary_fr], ['ar', dictionary_ar]] as const) {
        if (!Object.hasOwn(dictionary, key)) missing.push(`${language}:${key} (${keys.get(key) ?? 'indirect'})`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('build keys from values only for the page subtitles', () => {
    expect([...templates.keys()]).toEqual(['subtitle_${page}']);
  });

  it.each([
    ['importAtomic', 'Toutes les lignes doivent être valides. L’import est effectué en une seule opération.', 'يجب أن تكون جميع الأسطر صالحة. يتم الاستيراد في عملية واحدة.'],
    ['userSaved', 'Utilisateur enregistré — reconnectez-vous', 'تم حفظ المستخدم — سجّل الدخول مجدداً'],
    ['formCatalogSaved', 'Produit / service enregistré', 'تم حفظ المنتج / الخدمة'],
    // The later fragment's word wins: an import row in error reads like any failed operation.
    ['error', 'Opération impossible', 'تعذر تنفيذ العملية'],
  ])('%s reads as written', (key, fr, ar) => {
    expect(dictionary_fr[key]).toBe(fr);
    expect(dictionary_ar[key]).toBe(ar);
  });
});
