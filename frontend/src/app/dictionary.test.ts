import { describe, expect, it } from 'vitest';
import { installed_fragments, type Fragment } from '../i18n';
import * as shared from '../i18n/fragments';
import './dictionary';

// Each area's texts, wherever the area keeps them: a fragment the root forgets to install shows its
// keys instead of words, and only on that area's screens.
const AREA_MODULES = import.meta.glob<Record<string, Fragment>>('../pages/*/dictionary.ts', { eager: true });

describe('the installed dictionary', () => {
  it('holds every area fragment and every shared one, each once', () => {
    const installed = installed_fragments();
    const areas = Object.values(AREA_MODULES).flatMap((module) => Object.values(module));
    // Guards the glob: the areas that have texts of their own.
    expect(areas.length).toBeGreaterThanOrEqual(7);
    for (const fragment of [...areas, ...Object.values(shared)]) expect(installed.filter((entry) => entry === fragment)).toHaveLength(1);
    expect(installed).toHaveLength(areas.length + Object.values(shared).length);
  });

  it('lets the base vocabulary, merged last, decide the shared words', () => {
    expect(installed_fragments().at(-1)).toBe(shared.base_vocabulary);
  });
});
