import { translate } from '../i18n';
import { invoke_command } from './native';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export const CSV_FILTER: FileFilter = { name: 'CSV', extensions: ['csv'] };
export const PDF_FILTER: FileFilter = { name: 'PDF', extensions: ['pdf'] };
export const BACKUP_FILTER: FileFilter = { name: 'Quillance Vexa', extensions: ['db'] };

// Suggested names of the save dialogs the screens open.
export const suggested_names = {
  records_csv: (page: string) => `${page}.csv`,
  import_template: (entity: string) => `${entity}-modele.csv`,
  report_csv: (kind: string) => `${kind}.csv`,
  report_pdf: (kind: string) => `rapport-${kind}.pdf`,
  document_pdf: (number: string) => `${number}.pdf`,
  order_pdf: (number: string | null | undefined) => `${number ? number : 'BC-brouillon'}.pdf`,
  delivery_pdf: (number: string | null | undefined) => `${number ? number : 'BL-brouillon'}.pdf`,
  backup: (today: string) => `quillance-${today}.db`,
} as const;

function chosen_path(answer: unknown): string | null {
  return typeof answer === 'string' && answer !== '' ? answer : null;
}

// A file to read; any answer but a path text means cancelled.
export async function open_dialog(options: { filters: FileFilter[]; title?: string }): Promise<string | null> {
  const answer = await invoke_command('dialog_open', { options: { ...options, multiple: false } });
  return chosen_path(answer);
}

export const IMAGE_FILTER: FileFilter = { name: 'PNG / JPEG', extensions: ['png', 'jpg', 'jpeg'] };

// An image chosen in the open dialog and read by the program, since the page cannot read a path:
// its size and its type by name, and its bytes (Base64) only when the type is PNG or JPEG and the
// size within the program's limit. Null when cancelled; a reply of another shape is a failure.
export interface ChosenImage {
  name: string;
  size: number;
  type: string;
  base64: string;
}

export async function open_image_dialog(options: { filters: FileFilter[]; title?: string }): Promise<ChosenImage | null> {
  const answer = await invoke_command('dialog_open_image', { options: { ...options, multiple: false } });
  if (answer === null) return null;
  const a = answer as Partial<ChosenImage> | undefined;
  if (
    typeof a !== 'object' ||
    typeof a.name !== 'string' ||
    typeof a.size !== 'number' ||
    typeof a.type !== 'string' ||
    typeof a.base64 !== 'string'
  ) {
    throw new Error('FILE_READ_ERROR');
  }
  return { name: a.name, size: a.size, type: a.type, base64: a.base64 };
}

// A file to write; null when cancelled.
export async function save_dialog(options: { defaultPath: string; filters: FileFilter[]; title?: string }): Promise<string | null> {
  const answer = await invoke_command('dialog_save', { options });
  return chosen_path(answer);
}

export type DialogKind = 'info' | 'warning';

// A notice with one button.
export async function message_dialog(text: string, options: { title: string; kind: DialogKind }): Promise<void> {
  await invoke_command('dialog_message', { message: text, options });
}

// A question with two buttons; true only when the OK button was chosen.
export async function ask_dialog(
  text: string,
  options: { title: string; kind: DialogKind; okLabel: string; cancelLabel?: string },
): Promise<boolean> {
  const answer = await invoke_command('dialog_message', {
    message: text,
    options: { ...options, cancelLabel: options.cancelLabel ?? translate('cancel') },
  });
  return answer === true;
}
