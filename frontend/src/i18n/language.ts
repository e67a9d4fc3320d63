import { useSyncExternalStore } from 'react';

// The language lives in the page's memory and in the web view's local storage; it is the machine's
// choice, not a user's, so it survives sign-out.
export const LANGUAGE_STORAGE_KEY = 'tavmir-quillance-language';

export type LanguageCode = 'fr' | 'ar';

function read_stored_language(): string {
  try {
    const stored = globalThis.localStorage?.getItem(LANGUAGE_STORAGE_KEY);
    // Whatever non-empty value was stored is taken as it is; texts and formats fall back to French.
    return stored ? stored : 'fr';
  } catch {
    return 'fr';
  }
}

let current: string = read_stored_language();
const listeners = new Set<() => void>();

export function current_language(): string {
  return current;
}

export function subscribe_language(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Puts the current language on the document and into storage. The root calls it once after the first
// view is drawn; set_language calls it on every change.
export function apply_language(): void {
  const root = globalThis.document?.documentElement;
  if (root) {
    root.setAttribute('dir', current === 'ar' ? 'rtl' : 'ltr');
    root.setAttribute('lang', current);
  }
  try {
    globalThis.localStorage?.setItem(LANGUAGE_STORAGE_KEY, current);
  } catch {
    // Storage refused (private profile): the language still holds for this page.
  }
}

export function set_language(code: string): void {
  current = code;
  for (const listener of [...listeners]) listener();
  apply_language();
}

// For tests: start again from what storage holds.
export function reload_language_from_storage(): void {
  current = read_stored_language();
  for (const listener of [...listeners]) listener();
}

export function useLanguage(): string {
  return useSyncExternalStore(subscribe_language, current_language, current_language);
}
