// The frame's own window events.
export const DATA_ERROR_EVENT = 'tavmir-data-error';
export const DATA_RETRY_EVENT = 'tavmir-data-retry';
export const IMPORT_BUSY_EVENT = 'tavmir-import-busy';
// Sent by the desktop program while a backup or a restore runs; its detail names the step.
export const BACKUP_PROGRESS_EVENT = 'tavmir-backup-progress';

export function raise_import_busy(busy: boolean): void {
  window.dispatchEvent(new CustomEvent(IMPORT_BUSY_EVENT, { detail: busy }));
}
