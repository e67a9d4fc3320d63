import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { install_fake_native, type FakeNative } from '../bridge/fake_native';
import { set_language, translate } from '../i18n';
import { DeliveryOutputPanel, OrderOutputPanel, preview_page, use_document_action } from './document_output';
import { deferred, shell_harness } from './test_support';
import { WorkingLine } from './WorkingLine';

const INVALID_ORDER_TEXT = 'Les données du bon de commande ne peuvent pas être affichées en sécurité.';
const LONGEST = '<!doctype html>'.padEnd(1_900_000, ' ');
const PAGE = '<!doctype html><html><body>BC</body></html>';
let fake: FakeNative | null = null;

afterEach(() => {
  fake?.uninstall();
  fake = null;
});

type Answer = (message: Record<string, unknown>) => unknown;

function mount(ui: React.ReactNode, answer: Answer, permissions = ['orders.view', 'deliveries.view', 'documents.export']) {
  fake = install_fake_native(answer);
  // Operations go through the shell's request function, the document commands over the bridge;
  // one answer serves both, as the program's one back end would.
  const h = shell_harness((operation, args) => answer({ command: 'quillance_request', operation, args }), permissions);
  render(h.wrap(ui));
  return { fake, h };
}

const sent = (command: string) => (fake?.messages ?? []).filter((m) => m.command === command);
const button = (key: string) => screen.getByRole('button', { name: translate(key) });

describe('preview replies', () => {
  it.each([
    // Each row: the reply, and whether its page may be shown.
    [{ html: PAGE, document_type: 'order', language: 'fr' }, true],
    [{ html: PAGE.replace('<!doctype html>', '<!DOCTYPE html>'), document_type: 'order', language: 'fr' }, false], // exact lower-case prefix only
    [{ html: PAGE, document_type: 'delivery', language: 'fr' }, false], // another kind of page
    [{ html: PAGE, document_type: 'order', language: 'ar' }, false], // not the language asked for
    [{ html: LONGEST, document_type: 'order', language: 'fr' }, true], // the limit itself
    [{ html: `${LONGEST} `, document_type: 'order', language: 'fr' }, false],
    [PAGE, false], // a bare text is not a render reply
  ])('row %# shown: %s', (reply, shown) => {
    expect(preview_page(reply, 'order', 'fr') !== null).toBe(shown);
  });
});

describe('OrderOutputPanel', { timeout: 20000 }, () => {
  it('proposes BC-brouillon.pdf for a draft and the number for a confirmed order', async () => {
    for (const [number, name] of [[null, 'BC-brouillon.pdf'], ['BC-2026-0003', 'BC-2026-0003.pdf']] as const) {
      const { fake: native } = mount(<OrderOutputPanel id="o1" number={number} />, (m) =>
        m.command === 'dialog_save' ? '/tmp/out.pdf' : { ok: true, status: 'pdf_saved' },
      );
      fireEvent.click(button('ordersExportPdf'));
      await screen.findByText(translate('ordersPdfSaved'));
      expect(sent('dialog_save')[0]?.options).toEqual({ defaultPath: name, filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      expect(sent('quillance_document')[0]).toMatchObject({
        action: 'pdf',
        args: { document_type: 'order', id: 'o1', language: 'fr', orientation: 'portrait', path: '/tmp/out.pdf' },
      });
      native.uninstall();
      document.body.innerHTML = '';
    }
  });

  it('shows only the preview to a user without documents.export, and nothing without orders.view', () => {
    mount(<OrderOutputPanel id="o1" number={null} />, () => null, ['orders.view']);
    expect(button('ordersPreviewDocument')).toBeTruthy();
    expect(screen.queryByRole('button', { name: translate('ordersExportPdf') })).toBeNull();
    expect(screen.queryByRole('button', { name: translate('ordersPrint') })).toBeNull();
    document.body.innerHTML = '';
    fake?.uninstall();
    mount(<OrderOutputPanel id="o1" number={null} />, () => null, ['documents.export']);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('refuses a preview page in capitals as INVALID_ORDER_DATA, then shows a good one in a closed frame', async () => {
    let html = PAGE.replace('<!doctype', '<!DOCTYPE');
    mount(<OrderOutputPanel id="o1" number={null} />, () => ({ html, document_type: 'order', language: 'fr' }));
    fireEvent.click(button('ordersPreviewDocument'));
    expect((await screen.findByRole('alert')).textContent).toBe(INVALID_ORDER_TEXT);
    html = PAGE;
    fireEvent.click(button('ordersPreviewDocument'));
    const frame = await screen.findByTitle(translate('ordersPreviewDocument'));
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(screen.queryByRole('alert')).toBeNull();
    await waitFor(() => expect(document.activeElement?.tagName).toBe('H4'));
    fireEvent.click(button('ordersClosePreview'));
    expect(screen.queryByTitle(translate('ordersPreviewDocument'))).toBeNull();
    expect(document.activeElement).toBe(button('ordersPreviewDocument'));
  });

  it('starts nothing on a second click while a run is busy, and sends no path for print', async () => {
    const reply = deferred();
    const { h } = mount(<OrderOutputPanel id="o1" number="BC-2026-0001" />, () => reply.promise);
    fireEvent.click(button('ordersPrint'));
    fireEvent.click(button('ordersPrint'));
    fireEvent.click(button('ordersPreviewDocument'));
    expect(screen.getByText(translate('ordersOutputBusy'))).toBeTruthy();
    expect(sent('quillance_document')).toHaveLength(1);
    expect(sent('quillance_request')).toHaveLength(0);
    expect(h.state.calls).toHaveLength(0);
    expect(sent('quillance_document')[0]?.args).not.toHaveProperty('path');
    await act(async () => reply.resolve({ ok: true, status: 'pdf_saved' }));
    // A reply with the wrong outcome is not reported as printed.
    expect((await screen.findByRole('alert')).textContent).toBe(INVALID_ORDER_TEXT);
  });
});

describe('preview and language', () => {
  it('shows no page of the other language after a switch, including one that was still on its way', async () => {
    const reply = deferred();
    try {
      const { h } = mount(<OrderOutputPanel id="o1" number={null} />, (m) => (m.args as { language: string }).language === 'fr' ? reply.promise : { html: PAGE, document_type: 'order', language: 'ar' });
      fireEvent.click(button('ordersPreviewDocument'));
      act(() => set_language('ar'));
      await act(async () => reply.resolve({ html: PAGE, document_type: 'order', language: 'fr' }));
      expect(document.querySelector('iframe')).toBeNull();
      fireEvent.click(button('ordersPreviewDocument'));
      await waitFor(() => expect(document.querySelector('iframe')).not.toBeNull());
      expect(h.calls_of('orders.render').map((args) => args.language)).toEqual(['fr', 'ar']);
      act(() => set_language('fr'));
      expect(document.querySelector('iframe')).toBeNull();
    } finally {
      act(() => set_language('fr'));
    }
  });
});

describe('DeliveryOutputPanel', () => {
  it('shows its cancelled status and calls no command when the dialog is cancelled', async () => {
    mount(<DeliveryOutputPanel id="d1" number={null} />, (m) => (m.command === 'dialog_save' ? null : { ok: true, status: 'pdf_saved' }));
    fireEvent.click(button('deliveryExportPdf'));
    await screen.findByText(translate('deliveryOutputCancelled'));
    expect(sent('dialog_save')[0]?.options).toMatchObject({ defaultPath: 'BL-brouillon.pdf' });
    expect(sent('quillance_document')).toHaveLength(0);
  });
});

function ActionProbe() {
  const action = use_document_action();
  return (
    <>
      <button onClick={() => action.output({ id: 'i1', language: 'fr', orientation: 'portrait' }, 'pdf', 'FAC-2026-0001.pdf')}>pdf</button>
      <button onClick={() => action.output({ id: 'i1', language: 'fr', orientation: 'portrait' }, 'print', 'FAC-2026-0001.pdf')}>print</button>
    </>
  );
}

describe('use_document_action', { timeout: 20000 }, () => {
  it('notifies a saved PDF, ends a cancelled dialog quietly, and sends path null for print', async () => {
    let chosen: string | null = null;
    const { h } = mount(<ActionProbe />, (m) => (m.command === 'dialog_save' ? chosen : { ok: true, status: 'x' }));
    fireEvent.click(screen.getByText('pdf'));
    await waitFor(() => expect(sent('dialog_save')).toHaveLength(1));
    await act(async () => {});
    expect(sent('quillance_document')).toHaveLength(0);
    expect(h.state.notes).toEqual([]);
    chosen = '/tmp/f.pdf';
    fireEvent.click(screen.getByText('pdf'));
    await waitFor(() => expect(h.state.notes).toEqual([{ text: translate('uxPdfSaved'), tone: 'success' }]));
    expect(sent('quillance_document')[0]?.args).toEqual({ id: 'i1', language: 'fr', orientation: 'portrait', path: '/tmp/f.pdf' });
    fireEvent.click(screen.getByText('print'));
    await waitFor(() => expect(h.state.notes).toHaveLength(2));
    expect(sent('quillance_document')[1]).toMatchObject({ action: 'print', args: { path: null } });
    expect(h.state.notes[1]).toEqual({ text: translate('uxPrintOpened'), tone: 'success' });
  });

  // Saving from a menu entry that closes at once: the frame's working line shows from the click
  // until the outcome's notification.
  it('shows the working line from the click until the PDF is saved', async () => {
    const written = deferred<unknown>();
    fake = install_fake_native((m) => (m.command === 'dialog_save' ? '/tmp/f.pdf' : written.promise));
    const h = shell_harness(() => null, []);
    render(h.wrap(<><WorkingLine /><ActionProbe /></>));
    const line = () => document.querySelector('.ux-working')?.textContent ?? null;
    fireEvent.click(screen.getByText('pdf'));
    expect(line()).toBe(translate('uxBusy'));
    await waitFor(() => expect(sent('quillance_document')).toHaveLength(1));
    expect(line()).toBe(translate('uxBusy'));
    expect(h.state.notes).toEqual([]);
    await act(async () => written.resolve({ ok: true, status: 'pdf_saved' }));
    await waitFor(() => expect(h.state.notes).toEqual([{ text: translate('uxPdfSaved'), tone: 'success' }]));
    expect(line()).toBeNull();
  });

  it('signs out on an ended session, saying why once', async () => {
    const { h } = mount(<ActionProbe />, (m) => (m.command === 'dialog_save' ? '/tmp/f.pdf' : Promise.reject(new Error('UNAUTHORIZED'))));
    fireEvent.click(screen.getByText('pdf'));
    await waitFor(() => expect(h.state.logouts).toBe(1));
    expect(h.state.notes).toEqual([{ text: translate('unauthorized'), tone: 'error' }]);
  });

  it('shows a refusal as its message in the default tone', async () => {
    const { h } = mount(<ActionProbe />, () => {
      throw new Error('FORBIDDEN');
    });
    fireEvent.click(screen.getByText('print'));
    await waitFor(() => expect(h.state.notes).toHaveLength(1));
    expect(h.state.notes[0]?.tone).toBe('info');
    expect(h.state.notes[0]?.text).not.toBe(translate('uxPrintOpened'));
  });
});
