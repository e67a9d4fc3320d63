import { describe, expect, it } from 'vitest';
import { GROUP_KEYS, PAGE_KEYS, shell_shows_header } from '../../lib/navigation';
import { dictionary_ar, dictionary_fr } from '../dictionaries';
import { collect_keys } from '../key_scan';

// The frame's own sources (root, shell, start-up screen, shared hooks, bridge, shared components),
// read as text.
const SOURCES = import.meta.glob<string>(
  [
    '../../app/**/*.{ts,tsx}',
    '../../lib/**/*.{ts,tsx}',
    '../../bridge/**/*.{ts,tsx}',
    '../../components/**/*.{ts,tsx}',
    '!../../**/*.test.{ts,tsx}',
  ],
  { query: '?raw', import: 'default', eager: true },
);

// Keys the frame reaches through a variable rather than a literal at the call.
const INDIRECT_KEYS: readonly string[] = [
  ...PAGE_KEYS,
  ...GROUP_KEYS,
  // Only the pages whose header the shell draws show a subtitle.
  ...PAGE_KEYS.filter((page) => shell_shows_header(page, () => false)).map((page) => `subtitle_${page}`),
  'uxRequired',
  'uxInvalidEmail',
  'uxInvalidField',
  'login',
  'setup',
];

// Keys built from a value. The list texts belong to the screens that pass their module name.
const KNOWN_TEMPLATES: readonly string[] = ['subtitle_${page}', 'listNoResults_${module}', 'listEmpty_${module}'];

describe('keys the frame passes to the translator', () => {
  const { keys, templates } = collect_keys(SOURCES);

  it('finds the calls it is meant to check', () => {
    // Guards the collector itself: a broken scan would otherwise find nothing missing.
    for (const key of ['formDirtyTitle', 'loginBusy', 'setupBusy', 'copy', 'supportCopied', 'importBusy', 'cancel', 'uxEnableDark']) {
      expect(keys.has(key), key).toBe(true);
    }
    expect(keys.has('dark')).toBe(false);
  });

  it('exist in the French and in the Arabic dictionary', () => {
    const missing: string[] = [];
    for (const key of new Set([...keys.keys(), ...INDIRECT_KEYS])) {
      for (const [language, dictionary] of [['fr', dictionary_fr], ['ar', dictionary_ar]] as const) {
        if (!Object.hasOwn(dictionary, key)) missing.push(`${language}:${key} (${keys.get(key) ?? 'indirect'})`);
      }
    }
    expect(missing).toEqual([]);
  });

  it('builds keys from values only in the known places', () => {
    expect([...templates.keys()].filter((template) => !KNOWN_TEMPLATES.includes(template))).toEqual([]);
  });

  it.each([
    ['setupBusy', 'Création de l’administrateur…', 'جارٍ إنشاء المدير…'],
    ['importBusy', 'Import en cours… Ne fermez pas cet écran.', 'جارٍ الاستيراد… لا تغلق هذه الشاشة.'],
    ['formLeave', 'Quitter sans enregistrer', 'المغادرة دون حفظ'],
    ['supportCopied', 'Copié', 'تم النسخ'],
    ['deliveries', 'Bons de livraison', 'سندات التسليم'],
  ])('%s reads as written, typographic marks included', (key, fr, ar) => {
    expect(dictionary_fr[key]).toBe(fr);
    expect(dictionary_ar[key]).toBe(ar);
  });
});
