// The operations of the company page, its typed calls and the checks of their replies.
import type { ChosenImage } from '../../bridge';
import type { Run } from '../../lib';

export const OPERATIONS = {
  get: 'company.get',
  save: 'company.save',
} as const;

export type CompanyRecord = Record<string, unknown>;

// The company record as loaded; anything but an object is not a record the form can edit.
export function read_company(reply: unknown): CompanyRecord | null {
  return typeof reply === 'object' && reply !== null && !Array.isArray(reply) ? (reply as CompanyRecord) : null;
}

// A logo is taken only as a PNG or JPEG image of at most 300,000 bytes.
export const LOGO_MAX_BYTES = 300_000;
export const LOGO_TYPES: readonly string[] = ['image/png', 'image/jpeg'];

export function logo_acceptable(file: Pick<File, 'size' | 'type'>): boolean {
  return file.size <= LOGO_MAX_BYTES && LOGO_TYPES.includes(file.type);
}

// The image chosen in the open dialog, as the program read it, made a data URL; null when it
// cannot be taken (too large, another type, or nothing read).
export function logo_of(image: Pick<ChosenImage, 'size' | 'type' | 'base64'>): string | null {
  if (!logo_acceptable(image) || image.base64 === '') return null;
  return `data:${image.type};base64,${image.base64}`;
}

// Only a stored image of the two accepted kinds is previewed.
export function previewable_logo(value: unknown): string | null {
  return typeof value === 'string' && (value.startsWith('data:image/png;base64,') || value.startsWith('data:image/jpeg;base64,')) ? value : null;
}

export function save_company(run: Run, record: CompanyRecord): Promise<unknown> {
  return run(OPERATIONS.save, { record });
}
