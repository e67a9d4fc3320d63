// The interface's one way to the back end: operations, printing and PDF files, CSV files. Every
// failure of the three passes through `fail` below, so an ended session and a refusal are handled
// the same way whichever of them the screen used.
import {
  CSV_FILTER,
  PDF_FILTER,
  request_document_output,
  request_operation,
  request_save_csv,
  save_dialog,
  type Args,
  type CsvOperation,
  type DocumentAction,
} from '../bridge';
import { error_code_of, error_message_of, translate } from '../i18n';
import type { ToastTone } from './notifications';

export interface RunHooks {
  logout: () => void;
  notify: (text: string, tone: ToastTone) => void;
}

export interface RunOptions {
  // The screen shows this call's failures in place (beside the form or in the dialog that asked),
  // so a notification would only repeat them. An ended session still signs out and says so.
  inline?: boolean;
  // The order, delivery and delivery-invoice screens keep the user where they are even when the
  // session has ended: "UNAUTHORIZED" is shown in place like any other failure, nobody is signed
  // out and the unsaved lines stay on screen. Only with `inline`.
  keep_session?: boolean;
  // The tone of the failure's notification (error unless the screen says otherwise).
  tone?: ToastTone;
}

// The one way the interface calls the back end by operation name.
export type Run = <T = unknown>(operation: string, args?: Args, options?: RunOptions) => Promise<T>;

export interface OutputOptions extends RunOptions {
  // The file name the save dialog proposes (PDF only).
  suggested_name: string;
  // When given, a reply that does not say the file was saved or the print dialog opened fails
  // with this code.
  invalid?: string;
}

// Prints a document or a report, or saves it as a PDF file where the user chooses. The PDF's path
// is added to `args`; print sends `args` as given. Null when the save dialog was cancelled:
// nothing was sent and nothing is notified.
export type OutputDocument = (args: Args, action: DocumentAction, options: OutputOptions) => Promise<unknown>;

// Saves a CSV file where the user chooses; the chosen path, or null when the dialog was cancelled.
export type SaveCsv = (operation: CsvOperation, args: Args, suggested_name: string, options?: RunOptions) => Promise<string | null>;

export interface BackEnd {
  run: Run;
  output_document: OutputDocument;
  save_csv: SaveCsv;
}

// Where the requests go once they leave the interface: the bridge, or a test's fake back end.
export type Send = (operation: string, args: Args) => Promise<unknown>;
export interface Transport {
  request: Send;
  document: (args: Args, action: DocumentAction) => Promise<unknown>;
  csv: (operation: CsvOperation, args: Args, path: string) => Promise<unknown>;
  save_dialog: typeof save_dialog;
}

const BRIDGE: Transport = {
  request: request_operation,
  document: request_document_output,
  csv: request_save_csv,
  save_dialog,
};

export const INLINE: RunOptions = Object.freeze({ inline: true });
// Every failure, an ended session too, is shown inside the screen.
export const IN_PLACE: RunOptions = Object.freeze({ inline: true, keep_session: true });

function is_ok(reply: unknown): reply is Record<string, unknown> {
  return typeof reply === 'object' && reply !== null && (reply as { ok?: unknown }).ok === true;
}

// Whether the back end's failure signed the user out: the screen behind is on its way out and
// adds nothing of its own.
export function signed_out_by(failure: unknown, options: RunOptions = {}): boolean {
  return error_code_of(failure) === 'UNAUTHORIZED' && !(options.inline === true && options.keep_session === true);
}

// A failure is shown as a translated notification and passed on unchanged, so the caller's own
// handling still runs; an ended session signs the user out whatever the caller asked, except on
// the screens that keep it in place.
export function make_back_end(hooks: RunHooks, transport: Partial<Transport> = {}): BackEnd {
  const to: Transport = { ...BRIDGE, ...transport };

  const fail = (failure: unknown, options: RunOptions): never => {
    if (signed_out_by(failure, options)) {
      hooks.logout();
      hooks.notify(translate('unauthorized'), 'error');
    } else if (!options.inline) {
      hooks.notify(error_message_of(failure), options.tone ?? 'error');
    }
    throw failure;
  };

  const run: Run = async <T = unknown>(operation: string, args: Args = {}, options: RunOptions = {}): Promise<T> => {
    try {
      return (await to.request(operation, args)) as T;
    } catch (failure) {
      return fail(failure, options);
    }
  };

  const output_document: OutputDocument = async (args, action, options) => {
    try {
      let sent = args;
      if (action === 'pdf') {
        const path = await to.save_dialog({ defaultPath: options.suggested_name, filters: [PDF_FILTER] });
        if (path === null) return null;
        sent = { ...args, path };
      }
      const reply = await to.document(sent, action);
      if (options.invalid !== undefined && !(is_ok(reply) && reply.status === (action === 'pdf' ? 'pdf_saved' : 'print_dialog_opened'))) {
        throw new Error(options.invalid);
      }
      return reply;
    } catch (failure) {
      return fail(failure, options);
    }
  };

  const save_csv: SaveCsv = async (operation, args, suggested_name, options = {}) => {
    try {
      const path = await to.save_dialog({ defaultPath: suggested_name, filters: [CSV_FILTER] });
      if (path === null) return null;
      if (!is_ok(await to.csv(operation, args, path))) throw new Error('FILE_WRITE_ERROR');
      return path;
    } catch (failure) {
      return fail(failure, options);
    }
  };

  return { run, output_document, save_csv };
}

export function make_run(hooks: RunHooks, send: Send = request_operation): Run {
  return make_back_end(hooks, { request: send }).run;
}
