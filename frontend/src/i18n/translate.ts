import { useCallback } from 'react';
import * as installed from './dictionaries';
import type { Dictionary } from './dictionaries';
import { current_language, useLanguage } from './language';
import { plural_category } from './plural';

export type TranslateValues = Readonly<Record<string, unknown>>;
export type TranslateFn = (key: string, values?: TranslateValues) => string;

export interface Dictionaries {
  readonly fr: Dictionary;
  readonly ar: Dictionary;
}

// Read at each call: the dictionaries are installed after this module is loaded.
const DICTIONARIES: Dictionaries = {
  get fr() {
    return installed.dictionary_fr;
  },
  get ar() {
    return installed.dictionary_ar;
  },
};

function dictionary_of(dictionaries: Dictionaries, language: string): Dictionary | undefined {
  if (language === 'fr') return dictionaries.fr;
  if (language === 'ar') return dictionaries.ar;
  return undefined;
}

function candidates(key: string, language: string, count: number | undefined): string[] {
  if (count === undefined) return [key];
  const list: string[] = [];
  if (count === 0) list.push(`${key}_zero`);
  list.push(`${key}_${plural_category(language, count)}`, key);
  return list;
}

function find(dictionary: Dictionary | undefined, keys: readonly string[]): string | undefined {
  if (!dictionary) return undefined;
  for (const k of keys) if (Object.hasOwn(dictionary, k)) return dictionary[k];
  return undefined;
}

function plain_text(value: unknown): string {
  // Numbers go in as plain digits without grouping; callers who want grouping pass formatted text.
  if (typeof value === 'number' && Number.isInteger(value)) return BigInt(value).toString();
  return String(value);
}

// Placeholders are {{name}}, blanks inside the braces ignored; one without a value stays as written.
// Values are inserted as they are: views show texts as text, never as markup.
export function fill_placeholders(text: string, values?: TranslateValues): string {
  if (!values) return text;
  return text.replace(/\{\{([^{}]*)\}\}/g, (whole, inner: string) => {
    const name = inner.trim();
    if (!Object.hasOwn(values, name)) return whole;
    const value = values[name];
    return value === undefined || value === null ? whole : plain_text(value);
  });
}

// Current language first, then French (with the French plural categories), then the key itself.
export function lookup(dictionaries: Dictionaries, language: string, key: string, values?: TranslateValues): string {
  const raw = values?.count;
  const count = typeof raw === 'number' && Number.isFinite(raw) ? raw : undefined;
  const text =
    find(dictionary_of(dictionaries, language), candidates(key, language, count)) ??
    find(dictionaries.fr, candidates(key, 'fr', count)) ??
    key;
  return fill_placeholders(text, values);
}

export function translate_in(language: string, key: string, values?: TranslateValues): string {
  return lookup(DICTIONARIES, language, key, values);
}

export function translate(key: string, values?: TranslateValues): string {
  return translate_in(current_language(), key, values);
}

// A view that translates through this hook is redrawn when the language changes.
export function useTranslation(): { t: TranslateFn; language: string } {
  const language = useLanguage();
  const t = useCallback<TranslateFn>((key, values) => translate_in(language, key, values), [language]);
  return { t, language };
}

// A finished text of one language in another: the key whose text it is, read in the other
// language. Null when the text is not a dictionary text of `from` (a filled placeholder, a
// back-end text). Texts equal in both languages carry over as they are.
export function carry_text(text: string, from: string, to: string): string | null {
  if (from === to) return text;
  const source = dictionary_of(DICTIONARIES, from);
  const target = dictionary_of(DICTIONARIES, to);
  if (!source || !target) return null;
  for (const key of Object.keys(source)) {
    if (source[key] === text) return find(target, [key]) ?? find(DICTIONARIES.fr, [key]) ?? null;
  }
  return null;
}
