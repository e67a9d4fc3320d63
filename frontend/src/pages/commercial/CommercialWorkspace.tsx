// Quotations, invoices and credit notes: the list, the draft form, the detail of one document and
// the credit-note form, on one page per family.
import { useEffect, useMemo, useRef, useState } from 'react';
import { PageHeader, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { today_local, use_operation_data, use_shell, use_unsaved_guard } from '../../lib';
import {
  defaults_number,
  draft_of_detail,
  family_of_kind,
  fetch_document,
  is_row,
  kind_of_page,
  new_draft,
  OPERATIONS,
  rows_of,
  text_of,
  type Draft,
  type Family,
  type Row,
} from './api';
import { CreditNoteForm } from './CreditNoteForm';
import { DocumentDetail } from './DocumentDetail';
import { DocumentForm } from './DocumentForm';
import { DocumentList } from './DocumentList';
import { InvoiceIndex } from './InvoiceIndex';
import type { CommercialWorkspaceProps } from './types';
import './commercial.css';

type View =
  | { name: 'list' }
  | { name: 'form'; draft: Draft; key: number }
  | { name: 'detail'; detail: Row }
  | { name: 'credit'; invoiceId: string; editing: Row | null; back: View };

const NO_ARGS = {};
const INVOICE_KIND = { kind: 'invoice' };
const KINDS: ReadonlySet<unknown> = new Set(['quotation', 'invoice', 'credit']);

export function CommercialWorkspace({
  page,
  dirty,
  initialCreate,
  initialId = null,
  embedded = false,
  renderQuotationConversion,
  renderDeliveryInvoice,
}: CommercialWorkspaceProps) {
  const { t } = useTranslation();
  const { run, can, open } = use_shell();
  const { guard, dialog } = use_unsaved_guard();
  const kind = kind_of_page(page);
  const family = family_of_kind(kind);
  const [view, set_view] = useState<View>({ name: 'list' });
  const [refresh, set_refresh] = useState(0);
  const [is_dirty, set_is_dirty] = useState(false);
  const defaults_reply = use_operation_data<unknown>(OPERATIONS.defaults, NO_ARGS);
  const defaults = is_row(defaults_reply) ? defaults_reply : null;
  const list = use_operation_data<unknown>(kind === 'invoice' || view.name !== 'list' ? '' : OPERATIONS.list, { kind }, refresh);
  // The credit-note rows name their invoice by id only; its number comes from the invoice list.
  const invoices = use_operation_data<unknown>(
    kind === 'credit' && view.name === 'list' && can('invoices.view') ? OPERATIONS.list : '',
    INVOICE_KIND,
    refresh,
  );
  const invoice_numbers = useMemo(() => new Map(rows_of(invoices).map((row) => [text_of(row, 'id'), text_of(row, 'number')])), [invoices]);
  const opened_initial = useRef(false);
  const [elsewhere, set_elsewhere] = useState<{ page: Family; id: string } | null>(null);
  const form_key = useRef(0);

  const report_dirty = (value: boolean) => {
    set_is_dirty(value);
    dirty(value);
  };

  const show = (next: View) => set_view(next);
  const start_form = (draft: Draft) => {
    form_key.current += 1;
    show({ name: 'form', draft, key: form_key.current });
  };

  // A document of another family belongs to its own page (an invoice made from a quotation, the
  // credit notes of an invoice, its source quotation): the root shows it there, under that page's
  // title and sidebar entry. Without the right to that page it is shown here, as before.
  const shown_elsewhere = (detail: Row): boolean => {
    const document = is_row(detail.document) ? detail.document : {};
    const id = text_of(document, 'id');
    if (!KINDS.has(document.kind) || id === '') return false;
    const target = family_of_kind(document.kind);
    if (target === family || !can(`${target}.view`)) return false;
    // What was being edited is saved: the root learns it first, and the page change waits for the
    // next commit, so the root's unsaved-changes guard sees the cleared flag and does not ask.
    report_dirty(false);
    set_elsewhere({ page: target, id });
    return true;
  };
  useEffect(() => {
    if (elsewhere === null) return;
    set_elsewhere(null);
    open(elsewhere);
  }, [elsewhere, open]);

  const load_document = (id: string, edit: boolean) =>
    fetch_document(run, id).then(
      (detail) => {
        if (shown_elsewhere(detail)) return;
        const document = is_row(detail.document) ? detail.document : {};
        const doc_family = family_of_kind(document.kind);
        const manageable =
          text_of(document, 'status') === 'draft' && document.kind !== 'credit' && !is_row(detail.delivery_invoice) && can(`${doc_family}.manage`);
        if (edit && manageable) start_form(draft_of_detail(detail));
        else show({ name: 'detail', detail });
      },
      () => {},
    );

  const open_document = (id: string, edit: boolean) =>
    guard(is_dirty, () => {
      report_dirty(false);
      void load_document(id, edit);
    });

  useEffect(() => {
    if (opened_initial.current) return;
    if (initialId) {
      opened_initial.current = true;
      open_document(initialId, false);
    } else if (initialCreate && defaults_reply !== null) {
      opened_initial.current = true;
      start_form(new_draft(kind, defaults, today_local()));
    }
  });

  const replaced = (detail: Row) => {
    if (shown_elsewhere(detail)) return;
    set_refresh((n) => n + 1);
    show({ name: 'detail', detail });
  };

  const back_to_list = () =>
    guard(is_dirty, () => {
      report_dirty(false);
      show({ name: 'list' });
    });

  let body;
  if (view.name === 'form') {
    body = (
      <DocumentForm
        key={view.key}
        initial={view.draft}
        pageKind={kind}
        defaultTax={defaults_number(defaults, 'tax_bp', 2000)}
        onDirty={report_dirty}
        onBack={back_to_list}
        onSaved={replaced}
      />
    );
  } else if (view.name === 'credit') {
    body = (
      <CreditNoteForm
        invoiceId={view.invoiceId}
        editing={view.editing}
        onDirty={report_dirty}
        onBack={() => show(view.back)}
        onSaved={replaced}
      />
    );
  } else if (view.name === 'detail') {
    const detail = view.detail;
    const id = text_of(is_row(detail.document) ? detail.document : {}, 'id');
    body = (
      <>
        <UxButton data-action="back" onClick={back_to_list}>
          {t('back')}
        </UxButton>
        <DocumentDetail
          detail={detail}
          defaults={defaults}
          onReplaced={replaced}
          onEdit={() => start_form(draft_of_detail(detail))}
          onCredit={(invoice_id) => guard(is_dirty, () => show({ name: 'credit', invoiceId: invoice_id, editing: null, back: view }))}
          onEditCredit={() => {
            const document = is_row(detail.document) ? detail.document : {};
            show({ name: 'credit', invoiceId: text_of(document, 'source_invoice_id'), editing: detail, back: view });
          }}
          onOpenDocument={(other) => open_document(other, false)}
          onReload={() => void load_document(id, false)}
          onDirty={report_dirty}
          renderQuotationConversion={renderQuotationConversion}
          renderDeliveryInvoice={renderDeliveryInvoice}
        />
      </>
    );
  } else if (kind === 'invoice') {
    body = <InvoiceIndex mode="invoices" operation={OPERATIONS.invoice_index} refresh={refresh} onOpen={open_document} />;
  } else {
    body = <DocumentList kind={kind} rows={list === null ? null : rows_of(list)} invoiceNumbers={invoice_numbers} onOpen={open_document} />;
  }

  const create =
    kind !== 'credit' && can(`${family}.manage`) && view.name === 'list' ? (
      <UxButton variant="primary" data-action="create" onClick={() => start_form(new_draft(kind, defaults, today_local()))}>
        {t(kind === 'quotation' ? 'documentNewQuotation' : 'documentNewInvoice')}
      </UxButton>
    ) : undefined;

  return (
    <section className={`commercial-workspace commercial-${family}`}>
      {embedded ? null : <PageHeader title={t(family)} primary={create} />}
      {kind === 'credit' && view.name === 'list' ? <p className="ux-helper">{t('creditsHelp')}</p> : null}
      {body}
      {dialog}
    </section>
  );
}
