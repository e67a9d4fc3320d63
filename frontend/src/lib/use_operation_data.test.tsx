import { act, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { DATA_ERROR_EVENT, DATA_RETRY_EVENT } from './events';
import { default_shell_context, ShellContext } from './shell_context';
import { use_operation_data } from './use_operation_data';

interface Call {
  operation: string;
  args: unknown;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

function controlled_run() {
  const calls: Call[] = [];
  const run = (operation: string, args?: unknown) =>
    new Promise((resolve, reject) => {
      calls.push({ operation, args, resolve, reject });
    });
  return { calls, run: run as typeof default_shell_context.run };
}

function View({ operation, args, refresh }: { operation: string; args?: Record<string, unknown>; refresh?: number }) {
  const value = use_operation_data<unknown>(operation, args, refresh);
  return <p data-testid={`v-${operation}`}>{value === null ? 'null' : JSON.stringify(value)}</p>;
}

function wrap(run: typeof default_shell_context.run, children: ReactNode) {
  return <ShellContext.Provider value={{ ...default_shell_context, run }}>{children}</ShellContext.Provider>;
}

describe('use_operation_data', () => {
  it('lets only the latest load set the value', async () => {
    const { calls, run } = controlled_run();
    const view = render(wrap(run, <View operation="records.index" args={{ page: 1 }} />));
    view.rerender(wrap(run, <View operation="records.index" args={{ page: 2 }} />));
    expect(calls.map((c) => c.args)).toEqual([{ page: 1 }, { page: 2 }]);
    await act(async () => calls[1]?.resolve('second'));
    await act(async () => calls[0]?.resolve('first, late'));
    expect(screen.getByTestId('v-records.index').textContent).toBe('"second"');
  });

  it('does not reload for a new object with the same content, and does for a new refresh key', () => {
    const { calls, run } = controlled_run();
    const view = render(wrap(run, <View operation="tax.list" args={{ a: 1 }} />));
    view.rerender(wrap(run, <View operation="tax.list" args={{ a: 1 }} />));
    expect(calls).toHaveLength(1);
    view.rerender(wrap(run, <View operation="tax.list" args={{ a: 1 }} refresh={1} />));
    expect(calls).toHaveLength(2);
  });

  it('answers an empty list at once for an empty operation name, without a request', () => {
    const { calls, run } = controlled_run();
    const seen: unknown[] = [];
    function Recorder({ operation }: { operation: string }) {
      seen.push(use_operation_data<unknown>(operation));
      return null;
    }
    const view = render(wrap(run, <><View operation="" /><Recorder operation="" /></>));
    expect(screen.getByTestId('v-').textContent).toBe('[]');
    // Not even the first drawing waits: the view never shows a loading state.
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.every((value) => Array.isArray(value) && value.length === 0)).toBe(true);
    // Switching from a real load to nothing answers the empty list in that same drawing.
    view.rerender(wrap(run, <Recorder operation="tax.list" />));
    seen.length = 0;
    view.rerender(wrap(run, <Recorder operation="" />));
    expect(seen[0]).toEqual([]);
    expect(calls.map((c) => c.operation)).toEqual(['tax.list']);
  });

  it('raises the data error on a failure and reloads only the failed views on retry', async () => {
    const { calls, run } = controlled_run();
    let errors = 0;
    const count = () => (errors += 1);
    window.addEventListener(DATA_ERROR_EVENT, count);
    render(wrap(run, <><View operation="a" /><View operation="b" /></>));
    await act(async () => calls[0]?.reject(new Error('STORAGE_ERROR')));
    await act(async () => calls[1]?.resolve(1));
    expect(errors).toBe(1);
    await act(async () => {
      window.dispatchEvent(new Event(DATA_RETRY_EVENT));
    });
    expect(calls.map((c) => c.operation)).toEqual(['a', 'b', 'a']);
    await act(async () => calls[2]?.resolve(2));
    expect(screen.getByTestId('v-a').textContent).toBe('2');
    // Once loaded, a view ignores further retries.
    await act(async () => {
      window.dispatchEvent(new Event(DATA_RETRY_EVENT));
    });
    expect(calls).toHaveLength(3);
    window.removeEventListener(DATA_ERROR_EVENT, count);
  });

  it('reloads on a retry that comes before the failed view drew again', async () => {
    // The retry button appears with the failure's announcement; a click may reach the view before
    // React ran the effects of that failure. Retrying from inside the announcement is the earliest.
    const { calls, run } = controlled_run();
    const retry_at_once = () => window.dispatchEvent(new Event(DATA_RETRY_EVENT));
    window.addEventListener(DATA_ERROR_EVENT, retry_at_once);
    try {
      render(wrap(run, <View operation="a" />));
      await act(async () => calls[0]?.reject(new Error('STORAGE_ERROR')));
    } finally {
      window.removeEventListener(DATA_ERROR_EVENT, retry_at_once);
    }
    expect(calls.map((c) => c.operation)).toEqual(['a', 'a']);
    await act(async () => calls[1]?.resolve(3));
    expect(screen.getByTestId('v-a').textContent).toBe('3');
  });

  it('drops an answer that arrives after the view is gone', async () => {
    const { calls, run } = controlled_run();
    let errors = 0;
    const count = () => (errors += 1);
    window.addEventListener(DATA_ERROR_EVENT, count);
    const view = render(wrap(run, <View operation="a" />));
    view.unmount();
    await act(async () => calls[0]?.reject(new Error('X')));
    expect(errors).toBe(0);
    window.removeEventListener(DATA_ERROR_EVENT, count);
  });
});
