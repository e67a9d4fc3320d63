// Preview, print and PDF of a document. One request at a time: further clicks are ignored while one runs.
import { useRef, useState } from 'react';
import { PDF_FILTER, request_document_output, save_dialog, type DocumentAction } from '../../bridge';
import { error_message_of, useTranslation } from '../../i18n';
import { use_shell } from '../../lib';
import { OPERATIONS, text_of, type Row } from './api';

export interface DocumentOutput {
  busy: boolean;
  preview_html: string | null;
  close_preview: () => void;
  preview: (id: string) => void;
  output: (document: Row, action: DocumentAction, language: string, orientation?: string) => void;
}

export function use_document_output(): DocumentOutput {
  const { t, language } = useTranslation();
  const { run, notify } = use_shell();
  const [busy, set_busy] = useState(false);
  const [preview_html, set_preview_html] = useState<string | null>(null);
  const running = useRef(false);

  const once = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    set_busy(true);
    try {
      await work();
    } finally {
      running.current = false;
      set_busy(false);
    }
  };

  const preview = (id: string) =>
    void once(async () => {
      try {
        const reply = await run<unknown>(OPERATIONS.render, { id, language });
        const html = typeof reply === 'string' ? reply : text_of(reply as Row, 'html');
        set_preview_html(html);
      } catch {
        // Shown by run.
      }
    });

  const output = (document: Row, action: DocumentAction, output_language: string, orientation = 'portrait') =>
    void once(async () => {
      let path: string | null = null;
      if (action === 'pdf') {
        path = await save_dialog({ defaultPath: `${text_of(document, 'number')}.pdf`, filters: [PDF_FILTER] }).catch(() => null);
        if (path === null) return;
      }
      const args: Record<string, unknown> = { id: text_of(document, 'id'), language: output_language, orientation };
      if (path !== null) args.path = path;
      try {
        await request_document_output(args, action);
        notify(t(action === 'pdf' ? 'c5PdfSaved' : 'c5PrintOpened'), 'success');
      } catch (failure) {
        // Until the print engine answers, its refusal is shown like any other error.
        notify(error_message_of(failure), 'error');
      }
    });

  return { busy, preview_html, close_preview: () => set_preview_html(null), preview, output };
}
