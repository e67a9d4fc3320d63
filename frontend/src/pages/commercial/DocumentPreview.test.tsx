import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n';
import { shell_harness } from '../../lib/test_support';
import { DocumentPreview } from './DocumentPreview';

const PAGE = '<!doctype html><html><body>FACTURE</body></html>';

// The rules of one selector in the area's style sheet (jsdom lays nothing out, so the sizes are read
// from the sheet the program loads).
function rules_of(selector: string): string {
  const css = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'commercial.css'), 'utf8');
  const at = css.indexOf(`${selector} {`);
  expect(at, `${selector} has rules`).toBeGreaterThanOrEqual(0);
  return css.slice(at, css.indexOf('}', at));
}

describe('DocumentPreview', () => {
  it('puts "Retour" in its own row before a sandboxed frame, and closes', () => {
    const close = vi.fn();
    const h = shell_harness(() => null, []);
    render(h.wrap(<DocumentPreview html={PAGE} onClose={close} />));
    const frame = screen.getByTitle(translate('preview'));
    const back = screen.getByRole('button', { name: translate('back') });
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('srcdoc')).toBe(PAGE);
    // The button is not a sibling laid out over the frame: it sits in a row of its own, above it.
    expect(back.closest('.commercial-preview-actions')).not.toBeNull();
    expect(back.compareDocumentPosition(frame) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(back);
    expect(close).toHaveBeenCalledOnce();
  });

  it('gives the frame a page-sized box instead of the 300×150 default of an iframe', () => {
    const frame = rules_of('.commercial-preview-frame');
    expect(frame).toMatch(/inline-size:\s*100%/);
    expect(frame).toMatch(/block-size:\s*max\(480px/);
    expect(frame).toMatch(/display:\s*block/);
    expect(rules_of('.commercial-preview')).toMatch(/flex-direction:\s*column/);
  });
});
