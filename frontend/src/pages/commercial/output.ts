// Preview, print and PDF of a commercial document. Saving and printing go through the shared
// output action (one at a time, a cancelled dialog ends quietly, the outcome as a notification);
// the preview stays here, since it shows the page inside the commercial screens.
import { useState } from 'react';
import { suggested_names, type DocumentAction } from '../../bridge';
import { useTranslation } from '../../i18n';
import { use_document_action, use_shell, use_submit } from '../../lib';
import { render_document, text_of, type Row } from './api';

export interface DocumentOutput {
  busy: boolean;
  preview_html: string | null;
  close_preview: () => void;
  preview: (id: string) => void;
  output: (document: Row, action: DocumentAction, language: string, orientation?: string) => void;
}

export function use_document_output(): DocumentOutput {
  const { run } = use_shell();
  const action = use_document_action();
  const { busy: previewing, submit: submit_once, running } = use_submit();
  // The page is kept with the language it was drawn in: after a switch of the interface language
  // it is no longer shown, so no page of the other language stays on screen.
  const [shown, set_shown] = useState<{ html: string; language: string } | null>(null);
  const { language } = useTranslation();
  const preview_html = shown !== null && shown.language === language ? shown.html : null;

  const preview = (id: string) => {
    if (running() || action.busy) return;
    void submit_once(async () => {
      try {
        const reply = await render_document(run, id, language);
        const html = typeof reply === 'string' ? reply : text_of(reply as Row, 'html');
        set_shown({ html, language });
      } catch {
        // Shown by run.
      }
    });
  };

  const output = (document: Row, kind: DocumentAction, output_language: string, orientation = 'portrait') => {
    if (running()) return;
    action.output(
      { id: text_of(document, 'id'), language: output_language, orientation },
      kind,
      suggested_names.document_pdf(text_of(document, 'number')),
    );
  };

  return { busy: previewing || action.busy, preview_html, close_preview: () => set_shown(null), preview, output };
}
