import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toast, ToastViewport } from './Toast';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('Toast', () => {
  it('closes after 3,800 ms, not before', () => {
    const close = vi.fn();
    render(<Toast entry={{ id: 7, text: 'Saved', tone: 'success' }} onClose={close} />);
    act(() => vi.advanceTimersByTime(3799));
    expect(close).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(close).toHaveBeenCalledWith(7);
  });

  it('pauses under the pointer and finishes the rest after it leaves', () => {
    const close = vi.fn();
    render(<Toast entry={{ id: 1, text: 'Hello', tone: 'info' }} onClose={close} />);
    const toast = screen.getByRole('status');
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.pointerEnter(toast);
    act(() => vi.advanceTimersByTime(60_000));
    expect(close).not.toHaveBeenCalled();
    fireEvent.pointerLeave(toast);
    act(() => vi.advanceTimersByTime(2799));
    expect(close).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('pauses while focus is inside and resumes when focus leaves it', () => {
    const close = vi.fn();
    render(
      <>
        <Toast entry={{ id: 1, text: 'Oops', tone: 'error' }} onClose={close} />
        <button type="button">outside</button>
      </>,
    );
    const inside = screen.getByRole('button', { name: 'Fermer la notification' });
    act(() => inside.focus());
    act(() => vi.advanceTimersByTime(10_000));
    expect(close).not.toHaveBeenCalled();
    act(() => screen.getByRole('button', { name: 'outside' }).focus());
    act(() => vi.advanceTimersByTime(3800));
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('is an alert for errors, keeps line breaks, and gives the action to the newest entry only', () => {
    render(
      <ToastViewport
        entries={[
          { id: 1, text: 'one', tone: 'info' },
          { id: 2, text: 'two\nlines', tone: 'error' },
        ]}
        onClose={() => {}}
        action={<button type="button">retry</button>}
      />,
    );
    const alert = screen.getByRole('alert');
    expect(alert.className).toBe('ux-toast ux-toast-error');
    expect(alert.textContent).toContain('two\nlines');
    expect(alert.querySelector('button')?.textContent).toBe('retry');
    expect(screen.getAllByRole('button', { name: 'retry' })).toHaveLength(1);
  });
});
