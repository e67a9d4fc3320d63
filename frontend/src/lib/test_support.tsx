// Test support for pages: a shell context whose `run` answers through a function the test writes
// and records every call, notification and sign-out, the way the root's own context would.
import type { ReactNode } from 'react';
import type { Args } from '../bridge';
import { make_back_end } from './run';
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
  // The root's own request function over the test's answers: the screens see the same
  // notifications and sign-outs as in the program.
  // Printing, PDF and CSV files go through the bridge as in the program (a test answers them with
  // the fake native bridge).
  const back_end = make_back_end({ logout, notify }, {
    request: async (operation, args) => {
      state.calls.push({ operation, args: structuredClone(args) });
      return answer(operation, args);
    },
  });
  const context: ShellContextValue = {
    ...default_shell_context,
    ...back_end,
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
