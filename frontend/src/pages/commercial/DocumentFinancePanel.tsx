// Client snapshot, sources, money situation and history of one document.
import { Fragment } from 'react';
import { StatusBadge, UxButton } from '../../components';
import { date_locale, format_date_time, format_list_date } from '../../format';
import { useTranslation } from '../../i18n';
import { use_shell } from '../../lib';
import {
  audit_action_label,
  audit_reason,
  due_label_key,
  due_tone,
  is_row,
  money,
  payment_label_key,
  rows_of,
  status_label_key,
  text_of,
  type Row,
} from './api';
import { PaymentTable } from './PaymentTable';

export interface DocumentFinancePanelProps {
  detail: Row;
  part?: 'overview' | 'history';
  onOpenDocument: (id: string) => void;
  onRecordPayment?: () => void;
  onChanged: () => void;
}

function snapshot_of(document: Row): Row {
  const value = document.client_snapshot;
  if (is_row(value)) return value;
  if (typeof value === 'string') {
    try {
      const parsed: unknown = JSON.parse(value);
      if (is_row(parsed)) return parsed;
    } catch {
      // A snapshot that is not JSON shows as empty.
    }
  }
  return {};
}

export function client_name(detail: Row): string {
  return text_of(snapshot_of(is_row(detail.document) ? detail.document : {}), 'name');
}

export function DocumentFinancePanel({ detail, part, onOpenDocument, onRecordPayment, onChanged }: DocumentFinancePanelProps) {
  const { t, language } = useTranslation();
  const { can } = use_shell();
  const document = is_row(detail.document) ? detail.document : {};
  const client = snapshot_of(document);
  const financial = is_row(detail.financial) ? detail.financial : null;
  const validated = text_of(document, 'status') !== 'draft';
  const dash = (value: string) => value || '—';
  const joined = (...values: string[]) => values.filter(Boolean).join(' · ');
  // Each user text isolated in its own direction, as on the printed page: in Arabic, an address
  // such as "14 derb Sidi Bouloukat" keeps its number before the street.
  const isolated = (...values: string[]) =>
    values.filter(Boolean).map((value, index) => (
      <Fragment key={index}>
        {index > 0 ? ' · ' : null}
        <bdi>{value}</bdi>
      </Fragment>
    ));
  const source_quote = is_row(detail.source_quote) ? detail.source_quote : null;
  const source_invoice = is_row(detail.source_invoice) ? detail.source_invoice : null;
  const linked_invoice = is_row(detail.linked_invoice) ? detail.linked_invoice : null;
  const days = typeof financial?.days_overdue === 'number' ? financial.days_overdue : 0;
  const due_key = due_label_key(validated ? financial?.due_status : 'not_applicable');
  const balance = typeof financial?.balance_cents === 'number' ? financial.balance_cents : 0;

  const overview = (
    <section className="commercial-finance-overview">
      <dl className="commercial-client-snapshot">
        <div>
          <dt>{t('client')}</dt>
          <dd>{isolated(text_of(client, 'name'))}</dd>
        </div>
        <div>
          <dt>{t('address')}</dt>
          <dd>{isolated(text_of(client, 'address'), text_of(client, 'city'), text_of(client, 'country'))}</dd>
        </div>
        <div>
          <dt>{t('contact')}</dt>
          <dd>{isolated(text_of(client, 'email'), text_of(client, 'phone'))}</dd>
        </div>
        <div>
          <dt>{t('ice')}</dt>
          <dd>{dash(text_of(client, 'ice'))}</dd>
        </div>
        <div>
          <dt>{t('if_number')}</dt>
          <dd>{dash(text_of(client, 'if_number'))}</dd>
        </div>
        <div>
          <dt>{t('rc')}</dt>
          <dd>{dash(text_of(client, 'rc'))}</dd>
        </div>
        <div>
          <dt>{t('date')}</dt>
          <dd>{format_list_date(text_of(document, 'date'), language)}</dd>
        </div>
        <div>
          <dt>{t('due_date')}</dt>
          <dd>{format_list_date(text_of(document, 'due_date'), language)}</dd>
        </div>
        {source_quote ? (
          <div>
            <dt>{t('quotations')}</dt>
            <dd>
              <UxButton variant="ghost" disabled={!can('quotations.view')} onClick={() => onOpenDocument(text_of(source_quote, 'id'))}>
                {text_of(source_quote, 'number') || t('detail')}
              </UxButton>
            </dd>
          </div>
        ) : null}
        {source_invoice ? (
          <div>
            <dt>{t('sourceInvoice')}</dt>
            <dd>
              {can('invoices.view') ? (
                <UxButton variant="ghost" onClick={() => onOpenDocument(text_of(source_invoice, 'id'))}>
                  {text_of(source_invoice, 'number')}
                </UxButton>
              ) : (
                text_of(source_invoice, 'number')
              )}
            </dd>
          </div>
        ) : null}
        {text_of(document, 'reason') ? (
          <div>
            <dt>{t('creditReason')}</dt>
            <dd>{text_of(document, 'reason')}</dd>
          </div>
        ) : null}
      </dl>
      {financial ? (
        <section className="commercial-money">
          <dl>
            {(
              [
                ['total', 'total_cents'],
                ['creditedTotal', 'credited_cents'],
                ['netAfterCredits', 'net_after_credits_cents'],
                ['amountPaid', 'paid_cents'],
                ['balanceLeft', 'balance_cents'],
              ] as const
            ).map(([key, member]) => (
              <div key={member}>
                <dt>{t(key)}</dt>
                <dd>{money(financial[member], language)}</dd>
              </div>
            ))}
          </dl>
          <div className="commercial-status-cell">
            <StatusBadge domain="document" tone={validated ? 'positive' : 'neutral'} label={t(status_label_key(financial.document_status ?? document.status))} />
            <StatusBadge
              domain="payment"
              tone={financial.payment_status === 'paid' ? 'positive' : 'neutral'}
              label={validated ? t(payment_label_key(financial.payment_status)) : '—'}
            />
            <StatusBadge
              domain="due"
              tone={validated ? due_tone(financial.due_status) : 'neutral'}
              label={t(due_key)}
            />
            {validated && days > 0 ? (
              <small className="commercial-days-late">
                {days} {t('daysLateLabel')}
              </small>
            ) : null}
          </div>
          {onRecordPayment && can('payments.manage') && validated && balance > 0 ? (
            <UxButton variant="primary" data-action="record-payment" onClick={onRecordPayment}>
              {t('recordPayment')}
            </UxButton>
          ) : null}
        </section>
      ) : null}
    </section>
  );

  const timeline = rows_of(detail.timeline);
  const credits = rows_of(detail.credits);
  const history = (
    <section className="commercial-history">
      {financial && can('payments.view') ? (
        <section>
          <h3>{t('payments')}</h3>
          {rows_of(detail.payments).length > 0 ? <PaymentTable rows={rows_of(detail.payments)} onChanged={onChanged} /> : <p>{t('noEntry')}</p>}
        </section>
      ) : null}
      {financial && can('credits.view') ? (
        <section>
          <h3>{t('credits')}</h3>
          {credits.length > 0 ? (
            credits.map((credit) => (
              <UxButton key={text_of(credit, 'id')} variant="ghost" onClick={() => onOpenDocument(text_of(credit, 'id'))}>
                {joined(
                  text_of(credit, 'number'),
                  format_list_date(text_of(credit, 'date'), language),
                  t(status_label_key(credit.status)),
                  money(credit.total_cents, language),
                )}
              </UxButton>
            ))
          ) : (
            <p>{t('noEntry')}</p>
          )}
        </section>
      ) : null}
      {linked_invoice && can('invoices.view') ? (
        <UxButton variant="ghost" onClick={() => onOpenDocument(text_of(linked_invoice, 'id'))}>
          {text_of(linked_invoice, 'number')}
        </UxButton>
      ) : null}
      <section>
        <h3>{t('history')}</h3>
        {timeline.length === 0 ? (
          <p>{t('noEntry')}</p>
        ) : (
          <ol className="commercial-timeline">
            {timeline.map((entry) => (
              <li key={text_of(entry, 'id')}>
                <strong>{t(audit_action_label(entry.action))}</strong> · {text_of(entry, 'actor') || '—'} ·{' '}
                {format_date_time(text_of(entry, 'created_at'), date_locale(language))}
                {audit_reason(entry.context) ? <small> · {audit_reason(entry.context)}</small> : null}
              </li>
            ))}
          </ol>
        )}
      </section>
    </section>
  );

  if (part === 'overview') return overview;
  if (part === 'history') return history;
  return (
    <>
      {overview}
      {history}
    </>
  );
}
