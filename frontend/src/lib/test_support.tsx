// Test support for pages: a shell context whose `run` answers through a function the test writes
// and records every call, notification and sign-out, the way the root's own context would.
import type { ReactNode } from 'react';
import type { Args } from '../bridge';
import { error_code_of, error_message_of, translate } from '../i18n';
import { default_shell_context, ShellContext, type ShellContextValue } from './shell_context';

export interface HarnessCall {
  operation: string;
  args: Args;
}

export interface HarnessState {
  calls: HarnessCall[];
  notes: { text: string; tone: string }[];
  logouts: number;
}

export type Answer = (operation: string, args: Args) => unknown;

export interface Harness {
  state: HarnessState;
  context: ShellContextValue;
  wrap: (ui: ReactNode) => ReactNode;
  calls_of: (operation: string) => Args[];
}

export function shell_harness(answer: Answer, permissions: readonly string[] = []): Harness {
  const state: HarnessState = { calls: [], notes: [], logouts: 0 };
  const logout = () => {
    state.logouts += 1;
  };
  const notify = (text: string, tone: string = 'info') => {
    state.notes.push({ text, tone });
  };
  const run = async (operation: string, args: Args = {}) => {
    state.calls.push({ operation, args: structuredClone(args) });
    try {
      return await answer(operation, args);
    } catch (failure) {
      if (error_code_of(failure) === 'UNAUTHORIZED') {
        logout();
        notify(translate('unauthorized'), 'error');
      } else {
        notify(error_message_of(failure), 'error');
      }
      throw failure;
    }
  };
  const context: ShellContextValue = {
    ...default_shell_context,
    run: run as ShellContextValue['run'],
    can: (permission) => permissions.includes(permission),
    notify,
    logout,
  };
  return {
    state,
    context,
    wrap: (ui) => <ShellContext.Provider value={context}>{ui}</ShellContext.Provider>,
    calls_of: (operation) => state.calls.filter((call) => call.operation === operation).map((call) => call.args),
  };
}

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (failure: unknown) => void;
}

// A reply the test settles when it chooses.
export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
