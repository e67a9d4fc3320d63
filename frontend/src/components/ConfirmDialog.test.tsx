import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ConfirmDialog } from './ConfirmDialog';

function open_dialog() {
  render(
    <ConfirmDialog open title="Delete?" confirmLabel="Delete" onConfirm={() => {}} onClose={() => {}}>
      <input aria-label="reason" />
    </ConfirmDialog>,
  );
  const dialog = screen.getByRole('dialog');
  return {
    reason: within(dialog).getByLabelText('reason'),
    cancel: within(dialog).getByText('Annuler'),
    confirm: within(dialog).getByText('Delete'),
  };
}

describe('ConfirmDialog focus trap', () => {
  // WebKitGTK under WebDriver sends Shift+Tab as key "Unidentified" with code "Tab".
  it.each([
    ['key Tab', { key: 'Tab', code: 'Tab' }],
    ['key only', { key: 'Tab' }],
    ['code only', { key: 'Unidentified', code: 'Tab' }],
  ])('cycles both ways and wraps around with %s', (_name, tab) => {
    const { reason, cancel, confirm } = open_dialog();
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { ...tab, shiftKey: true });
    expect(document.activeElement).toBe(reason);
    fireEvent.keyDown(reason, { ...tab, shiftKey: true });
    expect(document.activeElement).toBe(confirm);
    const moved = fireEvent.keyDown(confirm, tab);
    expect(moved).toBe(false); // the browser's own move is cancelled
    expect(document.activeElement).toBe(reason);
  });

  it('leaves other keys alone', () => {
    const { cancel } = open_dialog();
    expect(fireEvent.keyDown(cancel, { key: 'Unidentified', code: 'KeyA', shiftKey: true })).toBe(true);
    expect(document.activeElement).toBe(cancel);
  });
});
