import { current_language } from './language';
import { error_message_table } from './error_table';
import { translate } from './translate';

export { error_message_table };

// Reads the code out of whatever a failed call or check produced.
export function error_code_of(failure: unknown): string | undefined {
  if (typeof failure === 'object' && failure !== null && 'code' in failure) {
    const code = (failure as { code: unknown }).code;
    return typeof code === 'string' ? code : undefined;
  }
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return undefined;
}

export function error_message_of(failure: unknown): string {
  const code = error_code_of(failure);
  if (code && Object.hasOwn(error_message_table, code)) {
    const entry = error_message_table[code];
    if (entry) return current_language() === 'ar' ? entry[1] : entry[0];
  }
  return translate('error');
}
