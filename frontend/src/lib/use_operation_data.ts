import { useEffect, useRef, useState } from 'react';
import type { Args } from '../bridge';
import { DATA_ERROR_EVENT, DATA_RETRY_EVENT } from './events';
import { use_shell } from './shell_context';

const EMPTY_ARGS: Args = {};
// What a view that may load nothing receives, from its very first drawing on.
const NOTHING_TO_LOAD: readonly unknown[] = Object.freeze([]);

// Loads an operation's result for a view. Only the latest load may set the value: an answer to
// older arguments, or one that arrives after the view is gone, is dropped.
export function use_operation_data<T = unknown>(operation: string, args: Args = EMPTY_ARGS, refresh = 0): T | null {
  const { run } = use_shell();
  const [value, set_value] = useState<T | null>(null);
  // Set in the same task as the failure is announced, not in a later effect: the retry button
  // appears with that announcement, and a click that comes before the next effects ran must still
  // reload this view.
  const failed = useRef(false);
  const [retry, set_retry] = useState(0);
  const args_text = JSON.stringify(args ?? {});

  useEffect(() => {
    let current = true;
    set_value(null);
    failed.current = false;
    if (operation === '') {
      return () => {
        current = false;
      };
    }
    run<T>(operation, JSON.parse(args_text) as Args).then(
      (reply) => {
        if (current) set_value(reply);
      },
      () => {
        if (!current) return;
        failed.current = true;
        window.dispatchEvent(new Event(DATA_ERROR_EVENT));
      },
    );
    return () => {
      current = false;
    };
    // run changes with the signed-in user only; a new user means a new shell anyway.
  }, [operation, args_text, refresh, retry]);

  useEffect(() => {
    const again = () => {
      if (!failed.current) return;
      failed.current = false;
      set_retry((n) => n + 1);
    };
    window.addEventListener(DATA_RETRY_EVENT, again);
    return () => window.removeEventListener(DATA_RETRY_EVENT, again);
  }, []);

  return operation === '' ? (NOTHING_TO_LOAD as T) : value;
}
