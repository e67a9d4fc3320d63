import { describe, expect, it } from 'vitest';
import { GROUP_KEYS, PAGE_KEYS, shell_shows_header } from '../../lib/navigation';
import { dictionary_ar, dictionary_fr } from '../dictionaries';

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

// First argument of every t(...), translate(...) and translate_in(..., key) call.
function first_arguments(source: string): string[] {
  const found: string[] = [];
  const call = /\b(t|translate|translate_in)\(/g;
  for (let match = call.exec(source); match; match = call.exec(source)) {
    let i = match.index + match[0].length;
    let skip = match[1] === 'translate_in' ? 1 : 0;
    let depth = 0;
    let start = i;
    let quote: string | null = null;
    for (; i < source.length; i++) {
      const c = source[i] as string;
      if (quote) {
        if (c === '\\') i++;
        else if (c === quote) quote = null;
      } else if (c === "'" || c === '"' || c === '`') quote = c;
      else if (c === '(' || c === '{' || c === '[') depth++;
      else if (c === ')' || c === '}' || c === ']') {
        if (depth === 0) break;
        depth--;
      } else if (c === ',' && depth === 0) {
        if (skip === 0) break;
        skip--;
        start = i + 1;
      }
    }
    found.push(source.slice(start, i));
  }
  return found;
}

interface Collected {
  keys: Map<string, string>;
  templates: Map<string, string>;
}

function collect(): Collected {
  const keys = new Map<string, string>();
  const templates = new Map<string, string>();
  for (const [file, source] of Object.entries(SOURCES)) {
    for (const argument of first_arguments(source)) {
      // A literal compared with something (theme === 'dark' ? ...) chooses the key; it is not one.
      const bare = argument.replace(/[!=]==?\s*(['"])[^'"]*\1/g, '');
      for (const literal of bare.matchAll(/(['"])([^'"\n]*)\1/g)) keys.set(literal[2] as string, file);
      for (const template of bare.matchAll(/`([^`]*)`/g)) {
        const text = template[1] as string;
        if (text.includes('${')) templates.set(text, file);
        else keys.set(text, file);
      }
    }
  }
  return { keys, templates };
}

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
  const { keys, templates } = collect();

  it('finds the calls it is meant to check', () => {
    // Guards the collector itself: a broken scan would otherwise find nothing missing.
    for (const key of ['formDirtyTitle', 'w5LoginBusy', 'w5SetupBusy', 'copy', 'supportCopied', 'w5ImportBusy', 'cancel', 'uxEnableDark']) {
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
    ['w5SetupBusy', 'Création de l’administrateur…', 'جارٍ إنشاء المدير…'],
    ['w5ImportBusy', 'Import en cours… Ne fermez pas cet écran.', 'جارٍ الاستيراد… لا تغلق هذه الشاشة.'],
    ['formLeave', 'Quitter sans enregistrer', 'المغادرة دون حفظ'],
    ['supportCopied', 'Copié', 'تم النسخ'],
    ['deliveries', 'Bons de livraison', 'سندات التسليم'],
  ])('%s reads as written, typographic marks included', (key, fr, ar) => {
    expect(dictionary_fr[key]).toBe(fr);
    expect(dictionary_ar[key]).toBe(ar);
  });
});
