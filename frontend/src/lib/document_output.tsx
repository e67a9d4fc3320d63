// Printing, PDF files and the printable preview, shared by every screen that shows a document.
// Two shapes: a hook for the screens that only save or print (commercial documents, the invoice
// list, reports), which answer through notifications; and the output panels of orders and delivery
// notes, which keep their own status line, alert and preview.
import { useEffect, useRef, useState } from 'react';
import { suggested_names, type Args, type DocumentAction } from '../bridge';
import { UxButton } from '../components';
import { error_message_of, useTranslation } from '../i18n';
import { IN_PLACE, signed_out_by } from './run';
import type { ToastTone } from './notifications';
import { use_submit, type Submit } from './use_submit';
import { use_shell } from './shell_context';
import './document_output.css';

// ---------------------------------------------------------------------------------------------
// Save or print from a screen

export type OutputOutcome = 'done' | 'cancelled' | 'failed' | 'signed_out' | 'not_started';

export interface DocumentOutputAction {
  busy: boolean;
  // Runs one output; `suggested_name` is the file name the save dialog proposes (PDF only).
  output: (args: Args, action: DocumentAction, suggested_name: string) => Promise<OutputOutcome>;
}

export interface DocumentActionOptions {
  // The tone of a failure's notification.
  tone?: ToastTone;
  // When given, a reply that does not confirm the output fails with this code.
  invalid?: string;
  // A screen whose other actions share one guard with its outputs (the reports' preview and CSV).
  submit?: Submit;
}

// One output at a time: a click while one runs starts nothing. A cancelled dialog ends quietly;
// a refusal is notified (in the default tone unless asked), an ended session signs out.
export function use_document_action(options: DocumentActionOptions = {}): DocumentOutputAction {
  const { t } = useTranslation();
  const { notify, output_document } = use_shell();
  const own = use_submit();
  const { busy, submit } = options.submit ?? own;

  const output = async (args: Args, action: DocumentAction, suggested_name: string) => {
    let outcome: OutputOutcome = 'not_started';
    await submit(async () => {
      try {
        const reply = await output_document({ ...args, path: null }, action, {
          suggested_name,
          tone: options.tone ?? 'info',
          ...(options.invalid !== undefined ? { invalid: options.invalid } : {}),
        });
        outcome = reply === null ? 'cancelled' : 'done';
        if (reply !== null) notify(t(action === 'pdf' ? 'uxPdfSaved' : 'uxPrintOpened'), 'success');
      } catch (failure) {
        // Notified by the shell; an ended session has signed out.
        outcome = signed_out_by(failure) ? 'signed_out' : 'failed';
      }
    });
    return outcome;
  };

  return { busy, output };
}

function use_mounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

// ---------------------------------------------------------------------------------------------
// Output panels of orders and delivery notes

interface PanelKind {
  permission: string;
  render_operation: string;
  document_type: string;
  pdf_name: (number: string | null) => string;
  invalid: string;
  keys: {
    section: string;
    preview: string;
    pdf: string;
    print: string;
    busy: string;
    ready: string;
    cancelled: string;
    saved: string;
    opened: string;
    html_only: string;
    close: string;
  };
  class_name: string;
}

const ORDER_PANEL: PanelKind = {
  permission: 'orders.view',
  render_operation: 'orders.render',
  document_type: 'order',
  pdf_name: suggested_names.order_pdf,
  invalid: 'INVALID_ORDER_DATA',
  keys: {
    section: 'ordersOutput',
    preview: 'ordersPreviewDocument',
    pdf: 'ordersExportPdf',
    print: 'ordersPrint',
    busy: 'ordersOutputBusy',
    ready: 'ordersHtmlReady',
    cancelled: 'ordersOutputCancelled',
    saved: 'ordersPdfSaved',
    opened: 'ordersPrintOpened',
    html_only: 'ordersHtmlOnly',
    close: 'ordersClosePreview',
  },
  class_name: 'order-output',
};

const DELIVERY_PANEL: PanelKind = {
  permission: 'deliveries.view',
  render_operation: 'deliveries.render',
  document_type: 'delivery',
  pdf_name: suggested_names.delivery_pdf,
  invalid: 'INVALID_DELIVERY_DATA',
  keys: {
    section: 'deliveryOutput',
    preview: 'deliveryPreviewDocument',
    pdf: 'deliveryExportPdf',
    print: 'deliveryPrint',
    busy: 'deliveryOutputBusy',
    ready: 'deliveryHtmlReady',
    cancelled: 'deliveryOutputCancelled',
    saved: 'deliveryPdfSaved',
    opened: 'deliveryPrintOpened',
    html_only: 'deliveryHtmlOnly',
    close: 'deliveryClosePreview',
  },
  class_name: 'delivery-output',
};

// The largest page the preview accepts: the print command refuses anything longer anyway.
export const PREVIEW_LIMIT = 1_900_000;

type PanelAction = 'preview' | DocumentAction;

// The page of a render reply, or null when the reply cannot be shown safely.
export function preview_page(reply: unknown, document_type: string, language: string): string | null {
  if (typeof reply !== 'object' || reply === null || Array.isArray(reply)) return null;
  const { html, document_type: type, language: page_language } = reply as Record<string, unknown>;
  if (typeof html !== 'string' || !html.startsWith('<!doctype html>') || html.length > PREVIEW_LIMIT) return null;
  if (type !== document_type || page_language !== language) return null;
  return html;
}

export interface OutputPanelProps {
  id: string;
  number: string | null;
}

function OutputPanel({ id, number, kind }: OutputPanelProps & { kind: PanelKind }) {
  const { t, language } = useTranslation();
  const { can, run, output_document } = use_shell();
  // The page is kept with the language it was drawn in and shown only while the interface speaks
  // it: a switch of language leaves no page of the other one on screen.
  const [drawn, set_drawn] = useState<{ html: string; language: string } | null>(null);
  const page_language_now = language === 'ar' ? 'ar' : 'fr';
  const page = drawn !== null && drawn.language === page_language_now ? drawn.html : null;
  const set_page = (html: string | null, drawn_in = page_language_now) => set_drawn(html === null ? null : { html, language: drawn_in });
  // The panel's own status line says it is working.
  const { busy, submit, running } = use_submit({ working: null });
  const [failure, set_failure] = useState<string | null>(null);
  const [status, set_status] = useState<string | null>(null);
  const mounted = use_mounted();
  const preview_button = useRef<HTMLButtonElement>(null);
  const preview_heading = useRef<HTMLHeadingElement>(null);
  const keys = kind.keys;
  const may_export = can('documents.export');

  useEffect(() => {
    if (page !== null) preview_heading.current?.focus();
  }, [page]);

  if (!can(kind.permission)) return null;

  const start = (action: PanelAction) => {
    if (running() || !can(kind.permission)) return;
    if (action !== 'preview' && !can('documents.export')) return;
    set_failure(null);
    set_status(null);
    set_page(null);
    const page_language = language === 'ar' ? 'ar' : 'fr';
    void submit(async () => {
      try {
        if (action === 'preview') {
          const reply = await run(kind.render_operation, { id, language: page_language }, IN_PLACE);
          const html = preview_page(reply, kind.document_type, page_language);
          if (html === null) throw new Error(kind.invalid);
          if (!mounted.current) return;
          set_page(html, page_language);
          set_status(keys.ready);
          return;
        }
        const args: Args = { document_type: kind.document_type, id, language: page_language, orientation: 'portrait' };
        const reply = await output_document(args, action, { ...IN_PLACE, suggested_name: kind.pdf_name(number), invalid: kind.invalid });
        if (reply === null) {
          if (mounted.current) set_status(keys.cancelled);
          return;
        }
        if (mounted.current) set_status(action === 'pdf' ? keys.saved : keys.opened);
      } catch (caught) {
        if (mounted.current) set_failure(error_message_of(caught));
      }
    });
  };

  const close_preview = () => {
    set_page(null);
    preview_button.current?.focus();
  };

  return (
    <section className={`document-output ${kind.class_name}`} aria-label={t(keys.section)}>
      <h3>{t(keys.section)}</h3>
      <div className="ux-actions">
        <UxButton busy={busy} buttonRef={preview_button} data-output="preview" onClick={() => start('preview')}>
          {t(keys.preview)}
        </UxButton>
        {may_export ? (
          <>
            <UxButton disabled={busy} data-output="pdf" onClick={() => start('pdf')}>
              {t(keys.pdf)}
            </UxButton>
            <UxButton disabled={busy} data-output="print" onClick={() => start('print')}>
              {t(keys.print)}
            </UxButton>
          </>
        ) : null}
      </div>
      {busy ? (
        <p role="status" className="ux-helper">
          {t(keys.busy)}
        </p>
      ) : status ? (
        <p role="status" className="ux-helper document-output-status">
          {t(status)}
        </p>
      ) : null}
      {failure ? (
        <p role="alert" className="inline-error">
          {failure}
        </p>
      ) : null}
      {page !== null ? (
        <section className="document-output-preview">
          <h4 ref={preview_heading} tabIndex={-1}>
            {t(keys.preview)}
          </h4>
          <p className="ux-helper">{t(keys.html_only)}</p>
          <UxButton onClick={close_preview}>{t(keys.close)}</UxButton>
          <iframe title={t(keys.preview)} sandbox="" referrerPolicy="no-referrer" srcDoc={page} />
        </section>
      ) : null}
    </section>
  );
}

export function OrderOutputPanel(props: OutputPanelProps) {
  return <OutputPanel {...props} kind={ORDER_PANEL} />;
}

export function DeliveryOutputPanel(props: OutputPanelProps) {
  return <OutputPanel {...props} kind={DELIVERY_PANEL} />;
}
