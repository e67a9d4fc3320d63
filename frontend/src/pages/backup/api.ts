// The backup area's data layer: operation names, the names and dates of backup files, the reply
// checks and the progress notices the program sends while a backup or a restore runs.
import { suggested_names } from '../../bridge';
import { today_local } from '../../lib';

export const BACKUP_OPERATIONS = {
  create: 'backup.create',
  restore: 'backup.restore',
} as const;

export type BackupAction = 'create' | 'restore';

export const BACKUP_PHASES = ['copy', 'validation', 'checkpoint', 'swap'] as const;
export type BackupPhase = (typeof BACKUP_PHASES)[number];

// The dictionary key of each step's line.
export const PHASE_KEYS: Readonly<Record<BackupPhase, string>> = {
  copy: 'backupPhaseCopy',
  validation: 'backupPhaseValidation',
  checkpoint: 'backupPhaseCheckpoint',
  swap: 'backupPhaseSwap',
};

export function read_phase(detail: unknown): BackupPhase | null {
  return typeof detail === 'string' && (BACKUP_PHASES as readonly string[]).includes(detail) ? (detail as BackupPhase) : null;
}

// The name the save dialog proposes: today where the business is, whatever the machine's zone.
export function default_backup_name(now: Date = new Date()): string {
  return suggested_names.backup(today_local(now));
}

// The last component of a path, after "/" or "\".
export function file_name_of(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

// The day a backup was taken, when its name is the one this page proposes (a real calendar day);
// null otherwise.
export function date_in_backup_name(path: string): string | null {
  const match = /^quillance-(\d{4})-(\d{2})-(\d{2})\.db$/i.exec(file_name_of(path));
  if (!match) return null;
  const [, year, month, day] = match as unknown as [string, string, string, string];
  const date = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day)));
  if (date.getUTCFullYear() !== Number(year) || date.getUTCMonth() !== Number(month) - 1 || date.getUTCDate() !== Number(day)) {
    return null;
  }
  return `${year}-${month}-${day}`;
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A backup is written, or a restore done, only when the program says so.
export function reply_ok(reply: unknown): boolean {
  return is_object(reply) && reply.ok === true;
}
