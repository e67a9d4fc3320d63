// One document with its actions. Every action answers the document as it now stands, and that
// answer replaces the shown one; a refused action leaves the detail as it was.
import { useState } from 'react';
import { ConfirmDialog, DataTable, OverflowMenu, StatusBadge, UxButton } from '../../components';
import { format_list_date, format_quantity } from '../../format';
import { useTranslation } from '../../i18n';
import { use_shell, use_submit } from '../../lib';
import { family_of_kind, is_row, money, OPERATIONS, rows_of, status_label_key, text_of, type Row } from './api';
import { client_name, DocumentFinancePanel } from './DocumentFinancePanel';
import { DocumentPreview } from './DocumentPreview';
import { format_rate, TotalsPanel } from './LiveTotals';
import { use_document_output } from './output';
import { PaymentForm } from './PaymentForm';
import type { QuotationRoute, RenderDeliveryInvoice, RenderQuotationConversion } from './types';

interface Action {
  key: string;
  label: string;
  operation: string;
  args: Row;
  confirm?: string;
}

export interface DocumentDetailProps {
  detail: Row;
  defaults: Row | null;
  onReplaced: (detail: Row) => void;
  onEdit: () => void;
  onCredit: (invoice_id: string) => void;
  onEditCredit: () => void;
  onOpenDocument: (id: string) => void;
  onReload: () => void;
  renderQuotationConversion?: RenderQuotationConversion;
  renderDeliveryInvoice?: RenderDeliveryInvoice;
  // A payment being typed in the detail counts as unsaved work of the page.
  onDirty?: (dirty: boolean) => void;
}

export function DocumentDetail({
  detail,
  defaults,
  onReplaced,
  onEdit,
  onCredit,
  onEditCredit,
  onOpenDocument,
  onReload,
  renderQuotationConversion,
  renderDeliveryInvoice,
  onDirty,
}: DocumentDetailProps) {
  const { t, language } = useTranslation();
  const { run, can } = use_shell();
  const out = use_document_output();
  const [pending, set_pending] = useState<Action | null>(null);
  const { busy, submit: submit_once, running } = use_submit();
  const [paying, set_paying] = useState(false);
  const [route, set_route] = useState<QuotationRoute>(null);
  const document = is_row(detail.document) ? detail.document : {};
  const id = text_of(document, 'id');
  const kind = text_of(document, 'kind');
  const status = text_of(document, 'status');
  const draft = status === 'draft';
  const family = family_of_kind(kind);
  const from_deliveries = is_row(detail.delivery_invoice);
  const financial = is_row(detail.financial) ? detail.financial : null;
  const totals = is_row(detail.totals) ? detail.totals : {};

  const act = async (action: Action) => {
    if (running()) return;
    await submit_once(async () => {
      try {
        const reply = await run<Row>(action.operation, { id, ...action.args });
        set_pending(null);
        onReplaced(reply);
      } catch {
        set_pending(null);
      }
    });
  };

  const actions: Action[] = [];
  if (kind === 'quotation' && can('quotations.validate')) {
    if (status === 'draft') actions.push({ key: 'send', label: t('send'), operation: OPERATIONS.transition, args: { status: 'sent' }, confirm: 'confirmSend' });
    if (status === 'sent') {
      actions.push({ key: 'accept', label: t('accept'), operation: OPERATIONS.transition, args: { status: 'accepted' } });
      actions.push({ key: 'refuse', label: t('refuse'), operation: OPERATIONS.transition, args: { status: 'refused' } });
      actions.push({ key: 'expire', label: t('expire'), operation: OPERATIONS.transition, args: { status: 'expired' } });
    }
    // Once the quotation went the order way, it is invoiced from its deliveries, never directly.
    if (status === 'accepted' && can('invoices.manage') && route !== 'order')
      actions.push({ key: 'convert', label: t('convert'), operation: OPERATIONS.convert, args: {}, confirm: 'confirmConvert' });
  }
  if (draft && kind === 'invoice' && !from_deliveries && can('invoices.validate'))
    actions.push({ key: 'validate', label: t('validate'), operation: OPERATIONS.validate_invoice, args: {}, confirm: 'confirmValidate' });
  if (draft && kind === 'credit' && can('credits.manage'))
    actions.push({ key: 'validate', label: t('validate'), operation: OPERATIONS.validate_credit, args: {}, confirm: 'confirmValidate' });

  const can_edit = draft && (kind === 'quotation' || kind === 'invoice') && !from_deliveries && can(`${family}.manage`);
  const can_edit_credit = draft && kind === 'credit' && can('credits.manage') && can('invoices.view');
  const can_credit =
    kind === 'invoice' && status === 'validated' && typeof financial?.balance_cents === 'number' && financial.balance_cents > 0 && can('credits.manage') && can('invoices.view');
  const print_language = text_of(defaults, 'document_language') || language;
  const orientation = text_of(defaults, 'orientation') || 'portrait';

  if (paying && financial) {
    return (
      <PaymentForm
        invoice={financial}
        onDirty={onDirty}
        onCancel={() => set_paying(false)}
        onDone={() => {
          set_paying(false);
          onReload();
        }}
      />
    );
  }

  return (
    <article className="panel commercial-document-detail">
      <header className="commercial-detail-heading">
        <h2>
          {t(kind === 'quotation' ? 'kindQuotation' : kind === 'credit' ? 'kindCredit' : 'kindInvoice')} {text_of(document, 'number')}
        </h2>
        <StatusBadge domain="document" tone={draft ? 'neutral' : 'positive'} label={t(status_label_key(financial?.display_status ?? status))} />
        <div className="ux-actions">
          <UxButton disabled={out.busy} onClick={() => out.preview(id)}>
            {t('preview')}
          </UxButton>
          {can('documents.export') ? (
            <OverflowMenu
              label={t('uxActions')}
              items={[
                { id: 'pdf', label: t('pdf'), disabled: out.busy, onSelect: () => out.output(document, 'pdf', print_language, orientation) },
                { id: 'print', label: t('print'), disabled: out.busy, onSelect: () => out.output(document, 'print', print_language, orientation) },
              ]}
            />
          ) : null}
        </div>
      </header>
      {/* The preview follows the interface, the PDF and the paper the document language of the
          commercial settings: when the two differ, say which one the file will take. */}
      {can('documents.export') && print_language !== language ? (
        <p className="ux-helper commercial-print-language" data-print-language={print_language}>
          {t(print_language === 'ar' ? 'pdfLanguageArabic' : 'pdfLanguageFrench')}
        </p>
      ) : null}
      {kind === 'quotation' && renderQuotationConversion ? renderQuotationConversion(id, status, set_route) : null}
      {from_deliveries && renderDeliveryInvoice ? renderDeliveryInvoice(id, onReload) : null}
      {out.preview_html !== null ? <DocumentPreview html={out.preview_html} onClose={out.close_preview} /> : null}
      <div className="ux-actions commercial-detail-actions">
        {can_edit ? (
          <UxButton data-action="edit" onClick={onEdit}>
            {t('edit')}
          </UxButton>
        ) : null}
        {can_edit_credit ? (
          <UxButton data-action="edit" onClick={onEditCredit}>
            {t('edit')}
          </UxButton>
        ) : null}
        {actions.map((action) => (
          <UxButton key={action.key} data-action={action.key} disabled={busy} onClick={() => (action.confirm ? set_pending(action) : void act(action))}>
            {action.label}
          </UxButton>
        ))}
        {can_credit ? (
          <UxButton data-action="credit" onClick={() => onCredit(id)}>
            {t('credit')}
          </UxButton>
        ) : null}
      </div>
      <p>
        {client_name(detail)} · {format_list_date(text_of(document, 'date'), language)}
      </p>
      {draft ? null : <p className="ux-helper commercial-locked">{t('locked')}</p>}
      <DocumentFinancePanel detail={detail} part="overview" onOpenDocument={onOpenDocument} onRecordPayment={() => set_paying(true)} onChanged={onReload} />
      <DataTable label={t('lines')}>
        <thead>
          <tr>
            <th scope="col">{t('description')}</th>
            <th scope="col">{t('quantity')}</th>
            <th scope="col">{t('price_cents')}</th>
            <th scope="col">{t('discount_bp')}</th>
            <th scope="col">{t('tax_bp')}</th>
            <th scope="col">{t('net')}</th>
            <th scope="col">{t('total')}</th>
          </tr>
        </thead>
        <tbody>
          {rows_of(detail.lines).map((line, index) => (
            <tr key={text_of(line, 'id') || index}>
              <td>{text_of(line, 'description')}</td>
              <td className="ux-numeric">
                {/* The unit follows the number in its own script's direction: "3 u", or the Arabic unit to its left. */}
                <bdi>
                  {format_quantity(line.quantity_milli, language)} {text_of(line, 'unit')}
                </bdi>
              </td>
              <td className="ux-numeric">{money(line.price_cents, language)}</td>
              <td className="ux-numeric">{format_rate(line.discount_bp)}</td>
              <td className="ux-numeric">{format_rate(line.tax_bp)}</td>
              <td className="ux-numeric">{money(line.net_cents, language)}</td>
              <td className="ux-numeric">{money(line.total_cents, language)}</td>
            </tr>
          ))}
        </tbody>
      </DataTable>
      <TotalsPanel value={{ totals, tax_groups: detail.tax_groups }} />
      {text_of(document, 'notes') || text_of(document, 'conditions') ? (
        <section className="commercial-notes">
          <p>{text_of(document, 'notes')}</p>
          <p>{text_of(document, 'conditions')}</p>
        </section>
      ) : null}
      <DocumentFinancePanel detail={detail} part="history" onOpenDocument={onOpenDocument} onChanged={onReload} />
      <ConfirmDialog
        open={pending !== null}
        busy={busy}
        title={t('confirmTitle')}
        description={`${[text_of(document, 'number'), client_name(detail), money(totals.total_cents, language)].join(' · ')}. ${pending?.confirm ? t(pending.confirm) : ''}`}
        confirmLabel={pending?.label ?? ''}
        onConfirm={() => pending && void act(pending)}
        onClose={() => {
          if (!busy) set_pending(null);
        }}
      />
    </article>
  );
}

