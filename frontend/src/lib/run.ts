import { request_operation, type Args } from '../bridge';
import { error_code_of, error_message_of, translate } from '../i18n';
import type { ToastTone } from './notifications';

export interface RunHooks {
  logout: () => void;
  notify: (text: string, tone: ToastTone) => void;
}

// The way pages call the back end: a failure is shown as a translated notification and passed on
// unchanged, so the caller's own handling still runs; an ended session signs the user out.
export function make_run(hooks: RunHooks, request: typeof request_operation = request_operation) {
  return async function run<T = unknown>(operation: string, args: Args = {}): Promise<T> {
    try {
      return await request<T>(operation, args);
    } catch (failure) {
      if (error_code_of(failure) === 'UNAUTHORIZED') {
        hooks.logout();
        hooks.notify(translate('unauthorized'), 'error');
      } else {
        hooks.notify(error_message_of(failure), 'error');
      }
      throw failure;
    }
  };
}
