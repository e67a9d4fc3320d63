import { CSV_FILTER, save_dialog } from './dialogs';
import { request_save_csv, type Args, type CsvOperation } from './requests';

// The chosen path, or null when the user cancelled (then nothing is sent and nothing notified).
// The caller notifies "uxCsvSaved" on success.
export async function save_csv_via_dialog(operation: CsvOperation, args: Args, suggested_name: string): Promise<string | null> {
  const path = await save_dialog({ defaultPath: suggested_name, filters: [CSV_FILTER] });
  if (path === null) return null;
  const reply = await request_save_csv<unknown>(operation, args, path);
  if (typeof reply !== 'object' || reply === null || (reply as { ok?: unknown }).ok !== true) {
    throw new Error('FILE_WRITE_ERROR');
  }
  return path;
}
