import type { Fragment } from './fragment';

export type Dictionary = Readonly<Record<string, string>>;

export function merge_fragments(fragments: readonly Fragment[], language: 'fr' | 'ar'): Dictionary {
  // No prototype: a back-end value such as "constructor" used as a key must not find anything.
  const merged: Record<string, string> = Object.create(null) as Record<string, string>;
  for (const fragment of fragments) Object.assign(merged, fragment[language]);
  return Object.freeze(merged);
}

// Each area keeps its texts beside its screens; the composition root installs every fragment, the
// shared ones and the areas', once and before the first drawing. Until then every key reads as
// itself.
let fragments: readonly Fragment[] = [];
export let dictionary_fr: Dictionary = merge_fragments(fragments, 'fr');
export let dictionary_ar: Dictionary = merge_fragments(fragments, 'ar');

// Merge order matters: where a key occurs in several fragments, the one merged later wins.
export function install_fragments(list: readonly Fragment[]): void {
  fragments = Object.freeze([...list]);
  dictionary_fr = merge_fragments(fragments, 'fr');
  dictionary_ar = merge_fragments(fragments, 'ar');
}

export function installed_fragments(): readonly Fragment[] {
  return fragments;
}
