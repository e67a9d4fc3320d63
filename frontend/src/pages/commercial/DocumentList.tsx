// Quotations and credit notes on one page, filtered on screen by status and by a search text.
import { useState } from 'react';
import { DataTable, EmptyList, FilterToolbar, StatusBadge, UxButton } from '../../components';
import { format_list_date } from '../../format';
import { useTranslation } from '../../i18n';
import { LoadingState, use_shell } from '../../lib';
import { money, status_label_key, text_of, type Kind, type Row } from './api';

const QUOTATION_STATUSES = ['draft', 'sent', 'accepted', 'refused', 'expired', 'converted'];
const CREDIT_STATUSES = ['draft', 'validated'];

export interface DocumentListProps {
  kind: Kind;
  rows: Row[] | null;
  // Invoice numbers by id, for the source invoice of credit notes.
  invoiceNumbers?: ReadonlyMap<string, string>;
  onOpen: (id: string, edit: boolean) => void;
}

export function DocumentList({ kind, rows, invoiceNumbers, onOpen }: DocumentListProps) {
  const { t, language } = useTranslation();
  const { can } = use_shell();
  const [status, set_status] = useState('all');
  const [search, set_search] = useState('');
  const needle = search.toLocaleLowerCase();
  const shown = (rows ?? []).filter(
    (row) =>
      (status === 'all' || text_of(row, 'display_status') === status) &&
      (needle === '' || text_of(row, 'number').toLocaleLowerCase().includes(needle) || text_of(row, 'client').toLocaleLowerCase().includes(needle)),
  );
  const filtered = status !== 'all' || search !== '';
  const reset = () => {
    set_status('all');
    set_search('');
  };
  const statuses = kind === 'credit' ? CREDIT_STATUSES : QUOTATION_STATUSES;
  const module = kind === 'credit' ? 'credits' : 'quotations';
  return (
    <section className="commercial-document-list">
      <FilterToolbar reset={filtered ? reset : undefined}>
        <input type="search" aria-label={t('search')} placeholder={t('invoiceSearch')} value={search} onChange={(event) => set_search(event.target.value)} />
        <select aria-label={t('status')} value={status} onChange={(event) => set_status(event.target.value)}>
          <option value="all">{t('all')}</option>
          {statuses.map((s) => (
            <option key={s} value={s}>
              {t(status_label_key(s))}
            </option>
          ))}
        </select>
      </FilterToolbar>
      {rows === null ? (
        <LoadingState />
      ) : shown.length === 0 ? (
        <EmptyList module={module} filtered={filtered} reset={reset} />
      ) : (
        <DataTable label={t(module)}>
          <thead>
            <tr>
              <th scope="col">{t('number')}</th>
              {kind === 'credit' ? <th scope="col">{t('sourceInvoice')}</th> : null}
              <th scope="col">{t('client')}</th>
              <th scope="col">{t('date')}</th>
              <th scope="col">{t('total')}</th>
              <th scope="col">{t('status')}</th>
              <th scope="col">{t('actions')}</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((row) => {
              const id = text_of(row, 'id');
              const draft = text_of(row, 'display_status') === 'draft';
              return (
                <tr key={id} data-id={id}>
                  <td className="commercial-number">{text_of(row, 'number')}</td>
                  {kind === 'credit' ? <td className="commercial-number">{invoiceNumbers?.get(text_of(row, 'source_invoice_id')) || t('seeDetail')}</td> : null}
                  <td>{text_of(row, 'client')}</td>
                  <td>{format_list_date(text_of(row, 'date'), language)}</td>
                  <td className="ux-numeric">{money(row.total_cents, language)}</td>
                  <td>
                    <StatusBadge domain="document" tone={draft ? 'neutral' : 'positive'} label={t(status_label_key(row.display_status))} />
                  </td>
                  <td>
                    <UxButton variant="ghost" data-action="detail" onClick={() => onOpen(id, false)}>
                      {t('detail')}
                    </UxButton>
                    {kind === 'quotation' && draft && can('quotations.manage') ? (
                      <UxButton variant="ghost" data-action="edit" onClick={() => onOpen(id, true)}>
                        {t('edit')}
                      </UxButton>
                    ) : null}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </DataTable>
      )}
    </section>
  );
}
