import { invoke_command } from './native';
import { session_token } from './session';

export type Args = Record<string, unknown>;

// Each command reads the token at the moment of the call: a call started before sign-out still
// carries the old token.
export function request_operation<T = unknown>(operation: string, args: Args = {}): Promise<T> {
  return invoke_command('quillance_request', { token: session_token(), operation, args: args ?? {} }) as Promise<T>;
}

export type DocumentAction = 'print' | 'pdf';

export function request_document_output<T = unknown>(args: Args, action: DocumentAction): Promise<T> {
  return invoke_command('quillance_document', { token: session_token(), args, action }) as Promise<T>;
}

export type CsvOperation = 'records.csv' | 'reports.csv' | 'imports.template';

export function request_save_csv<T = unknown>(operation: CsvOperation, args: Args, path: string): Promise<T> {
  return invoke_command('quillance_save_csv', { token: session_token(), operation, args: args ?? {}, path }) as Promise<T>;
}
