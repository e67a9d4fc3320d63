import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { translate } from '../i18n';
import { use_unsaved_guard } from './use_unsaved_guard';

function Harness({ dirty, actions }: { dirty: boolean; actions: Array<() => void> }) {
  const { guard, dialog } = use_unsaved_guard();
  return (
    <>
      {actions.map((action, i) => (
        <button key={i} type="button" onClick={() => guard(dirty, action)}>{`go${i}`}</button>
      ))}
      {dialog}
    </>
  );
}

describe('use_unsaved_guard', () => {
  it('runs at once when nothing is unsaved', () => {
    const go = vi.fn();
    render(<Harness dirty={false} actions={[go]} />);
    fireEvent.click(screen.getByText('go0'));
    expect(go).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('asks first; staying drops the action, leaving runs only the latest one once', () => {
    const first = vi.fn();
    const second = vi.fn();
    render(<Harness dirty actions={[first, second]} />);
    fireEvent.click(screen.getByText('go0'));
    expect(screen.getByRole('dialog').textContent).toContain(translate('formDirtyTitle'));
    fireEvent.click(screen.getByRole('button', { name: translate('formContinue') }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(first).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText('go0'));
    fireEvent.click(screen.getByText('go1'));
    fireEvent.click(screen.getByRole('button', { name: translate('formLeave') }));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
