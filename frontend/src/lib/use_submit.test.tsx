import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from './test_support';
import { use_submit } from './use_submit';

function Form({ work }: { work: () => Promise<void> }) {
  const { busy, submit } = use_submit();
  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        void submit(work).catch(() => {});
      }}
    >
      <button type="submit" disabled={busy}>
        {busy ? 'busy' : 'save'}
      </button>
    </form>
  );
}

describe('use_submit', () => {
  it('runs once however often the form is sent while the first run lasts, then again after it', async () => {
    const reply = deferred<void>();
    const work = vi.fn(() => reply.promise);
    render(<Form work={work} />);
    const form = screen.getByRole('button').closest('form') as HTMLFormElement;
    // Sent three times in the same tick: the busy state has not reached the button yet.
    fireEvent.submit(form);
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(work).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button').textContent).toBe('busy');
    await act(async () => reply.resolve());
    expect(screen.getByRole('button').textContent).toBe('save');
    fireEvent.submit(form);
    expect(work).toHaveBeenCalledTimes(2);
  });

  it('ends the run on a failure, passes the failure on and accepts the next press', async () => {
    const failure = new Error('STORAGE_ERROR');
    let result: { submit: (work: () => Promise<void>) => Promise<boolean>; running: () => boolean } | null = null;
    function Probe() {
      result = use_submit();
      return null;
    }
    render(<Probe />);
    const hook = result!;
    let rejected: unknown = null;
    await act(async () => {
      await hook.submit(async () => {
        throw failure;
      }).catch((caught: unknown) => {
        rejected = caught;
      });
    });
    expect(rejected).toBe(failure);
    expect(hook.running()).toBe(false);
    let ran = false;
    await act(async () => {
      ran = await hook.submit(async () => {});
    });
    expect(ran).toBe(true);
  });

  it('tells other handlers a run is under way and starts nothing for a second one', async () => {
    const reply = deferred<void>();
    let hook: ReturnType<typeof use_submit> | null = null;
    function Probe() {
      hook = use_submit();
      return null;
    }
    render(<Probe />);
    let first: Promise<boolean> | null = null;
    act(() => {
      first = hook!.submit(() => reply.promise);
    });
    expect(hook!.running()).toBe(true);
    let second: boolean | null = null;
    await act(async () => {
      second = await hook!.submit(async () => {});
    });
    expect(second).toBe(false);
    await act(async () => reply.resolve());
    expect(await first!).toBe(true);
    expect(hook!.running()).toBe(false);
  });

  it('ends the run when the work releases it, so the next press runs while the first still reads', async () => {
    const reading = deferred<void>();
    let hook: ReturnType<typeof use_submit> | null = null;
    function Probe() {
      hook = use_submit();
      return <p>{hook.busy ? 'busy' : 'idle'}</p>;
    }
    render(<Probe />);
    let first: Promise<boolean> | null = null;
    await act(async () => {
      first = hook!.submit(async (release) => {
        release();
        release(); // a second call changes nothing
        await reading.promise;
      });
    });
    expect(screen.getByText('idle')).toBeTruthy();
    expect(hook!.running()).toBe(false);
    let second = false;
    await act(async () => {
      second = await hook!.submit(async () => {});
    });
    expect(second).toBe(true);
    await act(async () => reading.resolve());
    expect(await first!).toBe(true);
  });
});
