import { request_operation, type Args } from '../bridge';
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
}

// The one way the interface calls the back end by operation name.
export type Run = <T = unknown>(operation: string, args?: Args, options?: RunOptions) => Promise<T>;

// Where a request goes once it leaves the interface: the bridge, or a test's fake back end.
export type Send = (operation: string, args: Args) => Promise<unknown>;

export const INLINE: RunOptions = Object.freeze({ inline: true });

// A failure is shown as a translated notification and passed on unchanged, so the caller's own
// handling still runs; an ended session signs the user out whatever the caller asked.
export function make_run(hooks: RunHooks, send: Send = request_operation): Run {
  return async function run<T = unknown>(operation: string, args: Args = {}, options: RunOptions = {}): Promise<T> {
    try {
      return (await send(operation, args)) as T;
    } catch (failure) {
      if (error_code_of(failure) === 'UNAUTHORIZED') {
        hooks.logout();
        hooks.notify(translate('unauthorized'), 'error');
      } else if (!options.inline) {
        hooks.notify(error_message_of(failure), 'error');
      }
      throw failure;
    }
  };
}
