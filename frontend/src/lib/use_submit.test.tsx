import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n';
import { deferred, type Deferred } from './test_support';
import { use_submit } from './use_submit';
import { WorkingLine } from './WorkingLine';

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

// The frame's one busy indicator: every run of use_submit shows its line from the press until the
// work settles, however the work ends, and two runs at once show the newer one's line.
describe('the working line', () => {
  function Action({ label, work }: { label?: string | null; work: () => Promise<void> }) {
    const { submit } = use_submit(label === undefined ? {} : { working: label });
    return <button onClick={() => void submit(work).catch(() => {})}>{`go ${label === undefined ? 'default' : String(label)}`}</button>;
  }
  const line = () => document.querySelector('.ux-working')?.getAttribute('data-working') ?? null;

  it.each([
    ['a run that succeeds', (reply: Deferred<void>) => reply.resolve()],
    ['a run that fails', (reply: Deferred<void>) => reply.reject(new Error('STORAGE_ERROR'))],
  ])('shows from the press until %s settles', async (_why, settle) => {
    const reply = deferred<void>();
    render(
      <>
        <WorkingLine />
        <Action work={() => reply.promise} />
      </>,
    );
    expect(line()).toBeNull();
    fireEvent.click(screen.getByText('go default'));
    expect(line()).toBe('uxBusy');
    expect(document.querySelector('.ux-working')?.textContent).toBe(translate('uxBusy'));
    await act(async () => settle(reply));
    expect(line()).toBeNull();
  });

  it('shows the newest of two runs, then the other until it ends; a screen with its own line shows none', async () => {
    const first = deferred<void>();
    const second = deferred<void>();
    const quiet = deferred<void>();
    render(
      <>
        <WorkingLine />
        <Action label="loginBusy" work={() => first.promise} />
        <Action label="setupBusy" work={() => second.promise} />
        <Action label={null} work={() => quiet.promise} />
      </>,
    );
    fireEvent.click(screen.getByText('go null'));
    expect(line()).toBeNull();
    fireEvent.click(screen.getByText('go loginBusy'));
    fireEvent.click(screen.getByText('go setupBusy'));
    expect(line()).toBe('setupBusy');
    await act(async () => second.resolve());
    expect(line()).toBe('loginBusy');
    await act(async () => first.resolve());
    expect(line()).toBeNull();
    await act(async () => quiet.resolve());
  });
});
