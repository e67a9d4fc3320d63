import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { error_message_of, error_message_table, set_language } from '../../i18n';
import { BACKUP_PROGRESS_EVENT } from '../../lib';
import { BACKUP_PHASES } from './api';

// A refused start-up, request or restore is exactly when a user needs to know why: every code of
// the recovery checks and of the restore that the back end can answer has its own sentence.
const BACK_END = resolve(dirname(fileURLToPath(import.meta.url)), '../../../../src');

function sources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(cpp|hpp)$/.test(entry.name) && !/_test\.cpp$/.test(entry.name) ? [path] : [];
  });
}

function answered_codes(): string[] {
  const codes = new Set<string>();
  for (const file of sources(BACK_END)) {
    for (const match of readFileSync(file, 'utf8').matchAll(/"((?:RECOVERY|RESTORE)_[A-Z_]+)"/g)) codes.add(match[1] as string);
  }
  return [...codes].sort();
}

describe('sentences of the recovery and restore codes', () => {
  const codes = answered_codes();

  it('cover every code the back end answers', () => {
    // The recovery checks and the restore answer about twenty-five codes; far fewer means the
    // scan lost its way, not that codes went away.
    expect(codes.length).toBeGreaterThanOrEqual(20);
    expect(codes.filter((code) => !Object.hasOwn(error_message_table, code))).toEqual([]);
  });

  it('are distinct, in both languages, and never the generic text', () => {
    const seen = new Set<string>();
    for (const code of codes) {
      const [fr, ar] = error_message_table[code] ?? ['', ''];
      expect(fr, code).not.toBe('');
      expect(ar, code).toMatch(/[\u0600-\u06ff]/);
      expect(fr, code).not.toMatch(/[\u0600-\u06ff]/);
      expect(seen.has(fr), code).toBe(false);
      seen.add(fr);
      set_language('fr');
      expect(error_message_of(code)).toBe(fr);
      set_language('ar');
      expect(error_message_of(code)).toBe(ar);
    }
  });
});

// The desktop program names the running step in a window event; the page listens under the same
// name and knows every step the backup module announces.
describe('progress notices of a running backup or restore', () => {
  it('share the event name with the shell and the step names with the backup module', () => {
    const bridge = readFileSync(join(BACK_END, 'shell/bridge.cpp'), 'utf8');
    expect(/kProgressEvent = "([^"]+)"/.exec(bridge)?.[1]).toBe(BACKUP_PROGRESS_EVENT);
    const announced = new Set<string>();
    for (const file of ['backup/create.cpp', 'backup/restore.cpp']) {
      for (const match of readFileSync(join(BACK_END, file), 'utf8').matchAll(/announce\("([a-z]+)"\)/g)) announced.add(match[1] as string);
    }
    expect([...announced].sort()).toEqual([...BACKUP_PHASES].sort());
  });
});
