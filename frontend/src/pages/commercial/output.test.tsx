import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { install_fake_native, type FakeNative } from '../../bridge/fake_native';
import { set_language, translate } from '../../i18n';
import { shell_harness } from '../../lib/test_support';
import { DocumentDetail } from './DocumentDetail';

const DETAIL = {
  document: { id: 'f1', kind: 'invoice', status: 'validated', number: 'FAC-2026-0007', date: '2026-12-01', notes: '', conditions: '' },
  lines: [],
  totals: { total_cents: 0 },
};

let fake: FakeNative | null = null;
afterEach(() => {
  fake?.uninstall();
  fake = null;
});

function mount(permissions: string[], defaults: Record<string, unknown> | null = null) {
  fake = install_fake_native((message) => (message.command === 'dialog_save' ? '/tmp/f.pdf' : { ok: true, status: 'pdf_saved' }));
  const h = shell_harness((operation, args) => (operation === 'documents.render' ? { html: `<!doctype html><p>${String(args.language)}</p>` } : null), permissions);
  render(
    h.wrap(
      <DocumentDetail
        detail={DETAIL}
        defaults={defaults}
        onReplaced={() => {}}
        onEdit={() => {}}
        onCredit={() => {}}
        onEditCredit={() => {}}
        onOpenDocument={() => {}}
        onReload={() => {}}
      />,
    ),
  );
  return h;
}

describe('output of a commercial document', () => {
  it('offers no PDF or print entry without documents.export', () => {
    mount(['invoices.view']);
    expect(screen.queryByRole('button', { name: translate('uxActions') })).toBeNull();
  });

  it('saves the PDF under the document number, in the language and orientation of the settings', async () => {
    const h = mount(['invoices.view', 'documents.export'], { document_language: 'ar', orientation: 'landscape' });
    fireEvent.click(screen.getByRole('button', { name: translate('uxActions') }));
    fireEvent.click(await screen.findByRole('menuitem', { name: translate('pdf') }));
    await waitFor(() => expect(h.state.notes).toEqual([{ text: translate('uxPdfSaved'), tone: 'success' }]));
    const save = fake!.messages.find((m) => m.command === 'dialog_save');
    expect(save?.options).toEqual({ defaultPath: 'FAC-2026-0007.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
    const output = fake!.messages.find((m) => m.command === 'quillance_document');
    expect(output).toMatchObject({ action: 'pdf', args: { id: 'f1', language: 'ar', orientation: 'landscape', path: '/tmp/f.pdf' } });
  });

  // The preview is in the interface's language, the file in the settings' document language:
  // the user reads which one the file takes before saving it.
  it.each([
    // interface, settings, permissions, the note shown (null: none)
    ['fr', { document_language: 'ar' }, ['invoices.view', 'documents.export'], 'pdfLanguageArabic'],
    ['ar', { document_language: 'fr' }, ['invoices.view', 'documents.export'], 'pdfLanguageFrench'],
    // Without settings the file follows the interface, like the preview: nothing to say.
    ['ar', null, ['invoices.view', 'documents.export'], null],
    ['fr', { document_language: 'fr' }, ['invoices.view', 'documents.export'], null],
    // No PDF to save, no note.
    ['fr', { document_language: 'ar' }, ['invoices.view'], null],
  ] as const)('interface %s, settings %j: the note on the PDF language', (interface_language, defaults, permissions, note) => {
    try {
      act(() => set_language(interface_language));
      mount([...permissions], defaults);
      const shown = document.querySelector('.commercial-print-language');
      if (note === null) expect(shown).toBeNull();
      else expect(shown?.textContent).toBe(translate(note));
    } finally {
      act(() => set_language('fr'));
    }
  });

  it('takes the preview off the screen when the interface changes language', async () => {
    try {
      const h = mount(['invoices.view']);
      fireEvent.click(screen.getByRole('button', { name: translate('preview') }));
      const frame = await screen.findByTitle(translate('preview'));
      expect(frame.getAttribute('srcdoc')).toContain('<p>fr</p>');
      expect(h.calls_of('documents.render')).toEqual([{ id: 'f1', language: 'fr' }]);
      act(() => set_language('ar'));
      expect(document.querySelector('iframe')).toBeNull();
      // Asked again, the page comes in the new language.
      fireEvent.click(screen.getByRole('button', { name: translate('preview') }));
      await waitFor(() => expect(document.querySelector('iframe')?.getAttribute('srcdoc')).toContain('<p>ar</p>'));
    } finally {
      act(() => set_language('fr'));
    }
  });

  it('isolates each user text of the client snapshot in its own direction', () => {
    fake = install_fake_native(() => null);
    const h = shell_harness(() => null, ['invoices.view']);
    const client_snapshot = { name: 'شركة الأطلس', address: '14 derb Sidi Bouloukat', city: 'Marrakech', country: 'المغرب', email: 'a@b.ma', phone: '+212 5 24 00 00 00' };
    render(
      h.wrap(
        <DocumentDetail
          detail={{ ...DETAIL, document: { ...DETAIL.document, client_snapshot } }}
          defaults={null}
          onReplaced={() => {}}
          onEdit={() => {}}
          onCredit={() => {}}
          onEditCredit={() => {}}
          onOpenDocument={() => {}}
          onReload={() => {}}
        />,
      ),
    );
    const isolated = [...document.querySelectorAll('.commercial-client-snapshot bdi')].map((e) => e.textContent);
    expect(isolated).toEqual(expect.arrayContaining(Object.values(client_snapshot)));
    // The parts of the address stay apart: none is isolated together with its neighbour.
    expect(isolated).not.toContain('14 derb Sidi Bouloukat · Marrakech · المغرب');
  });
});
