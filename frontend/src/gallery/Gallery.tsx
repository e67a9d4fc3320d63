import { useState } from 'react';
import {
  BusinessActionSlot,
  ConfirmDialog,
  CreationEditorHeader,
  CreationSection,
  DataTable,
  DateText,
  DetailSection,
  DocumentKindIcon,
  EmptyList,
  EmptyState,
  FilterToolbar,
  FinancialSummary,
  FormActions,
  FormField,
  FormSection,
  Identifier,
  LanguageSelect,
  OverflowMenu,
  PageHeader,
  Pagination,
  ResultsToolbar,
  RowActions,
  SearchableSelect,
  SortControl,
  StatusBadge,
  TableHead,
  UxButton,
  column_label,
} from '../components';
import { product_mark_url } from '../lib/product_mark';
import { format_money, format_quantity } from '../format';
import { useTranslation } from '../i18n';

const ROWS = [
  { id: '1', number: 'FAC-2024-0001', client: 'Atlas Négoce SARL', date: '2024-01-15', total_cents: 1234567, status: 'paid' },
  { id: '2', number: 'FAC-2024-0002', client: 'Bahia Services', date: '2024-07-05', total_cents: -150000, status: 'partial' },
  { id: '3', number: 'FAC-2024-0003', client: 'Café Zagora', date: '2024-02-29', total_cents: 5, status: 'overdue' },
];

export function Gallery({ dialogOpen }: { dialogOpen: boolean }) {
  const { t, language } = useTranslation();
  const [page, setPage] = useState(2);
  const [client, setClient] = useState('b');
  const [sort, setSort] = useState('date');
  const [descending, setDescending] = useState(true);
  const [dialog, setDialog] = useState(dialogOpen);
  const [panel, setPanel] = useState(false);
  const menuItems = [
    { id: 'edit', label: t('edit'), onSelect: () => {} },
    { id: 'print', label: t('print'), onSelect: () => {}, disabled: true },
    { id: 'delete', label: t('delete'), onSelect: () => {}, danger: true },
  ];
  const columns = ['number', 'client', 'date', 'total_cents', 'status', 'id'].flatMap((key) => {
    const label = column_label(key, t);
    return label === undefined ? [] : [{ key, label, className: key === 'total_cents' ? 'ux-numeric' : undefined }];
  });
  return (
    <main className="gallery" style={{ maxWidth: 1100, margin: '0 auto', padding: 24 }}>
      <PageHeader
        title={
          <>
            <img className="brand-mark" src={product_mark_url} alt="" /> {t('invoices')}
          </>
        }
        subtitle={t('subtitle_invoices')}
        secondary={<LanguageSelect />}
        primary={<UxButton variant="primary">{t('newInvoice')}</UxButton>}
        overflow={<OverflowMenu label={t('uxActions')} items={menuItems} />}
      />
      <section className="gallery-row" style={{ display: 'flex', flexWrap: 'wrap', gap: 8, marginBottom: 20 }}>
        <UxButton>{t('edit')}</UxButton>
        <UxButton variant="primary">{t('save')}</UxButton>
        <UxButton variant="danger">{t('delete')}</UxButton>
        <UxButton variant="ghost">{t('resetFilters')}</UxButton>
        <UxButton busy>{t('uxSaving')}</UxButton>
        <UxButton disabled>{t('print')}</UxButton>
        <StatusBadge label={t('paid')} domain="payment" tone="positive" />
        <StatusBadge label={t('partial')} domain="payment" tone="warning" />
        <StatusBadge label={t('overdue')} domain="due" tone="danger" />
        <StatusBadge label={t('draft')} domain="document" />
        {(['quotations', 'orders', 'deliveries', 'invoices'] as const).map((kind) => (
          <DocumentKindIcon key={kind} kind={kind} />
        ))}
      </section>
      <FilterToolbar reset={() => {}} information={t('uxResultCount', { count: 3 })}>
        <FormField label={t('search')}>
          <input type="search" placeholder={t('listSearch_documents')} />
        </FormField>
        <FormField label={t('status')}>
          <select defaultValue="all">
            <option value="all">{t('all')}</option>
          </select>
        </FormField>
      </FilterToolbar>
      <ResultsToolbar total={1234}>
        <SortControl sort={sort} label={t('listView')} descending={descending} onSort={setSort} onDirection={setDescending}>
          <option value="date">{t('date')}</option>
          <option value="number">{t('number')}</option>
        </SortControl>
      </ResultsToolbar>
      <DataTable label={t('invoices')}>
        <TableHead columns={[...columns, { key: 'actions', label: t('uxActions'), className: 'ux-actions-cell' }]} />
        <tbody>
          {ROWS.map((row) => (
            <tr key={row.id}>
              <td>
                <Identifier>{row.number}</Identifier>
              </td>
              <td>{row.client}</td>
              <td className="ux-date">
                <DateText value={row.date} />
              </td>
              <td className="ux-numeric">
                <Identifier>{format_money(row.total_cents, language)}</Identifier>
              </td>
              <td>
                <StatusBadge label={t(row.status)} domain="payment" />
              </td>
              <td className="ux-actions-cell">
                <RowActions label={row.client} open={() => {}} items={menuItems} />
              </td>
            </tr>
          ))}
        </tbody>
      </DataTable>
      <Pagination page={page} pages={3} total={57} onPage={setPage} />
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(320px, 1fr))', gap: 20, marginTop: 20 }}>
        <EmptyList module="clients" filtered={false} create={() => {}} />
        <EmptyList module="invoices" filtered reset={() => {}} />
        <EmptyState title={t('empty')} description={t('emptyHelp')} />
        <FinancialSummary
          value={{ net_cents: 1000000, tax_cents: 200000, total_cents: 1200000, balance_cents: null }}
          rows={[
            ['net', 'net_cents'],
            ['tax', 'tax_cents'],
            ['total', 'total_cents'],
            ['balance', 'balance_cents'],
          ]}
        />
      </div>
      <CreationEditorHeader kind="orders" title={t('newInvoice')} description={t('brandStatement')} cancelLabel={t('cancel')} onCancel={() => {}} />
      <form onSubmit={(event) => event.preventDefault()}>
        <FormSection title={t('identitySection')}>
          <FormField label={t('name')} required help={t('uxFieldHelp')}>
            <input defaultValue="Atlas Négoce SARL" />
          </FormField>
          <FormField label={t('email')} error={t('uxInvalidEmail')}>
            <input defaultValue="atlas@" />
          </FormField>
          <FormField label={t('quantity')} help={format_quantity(1234567, language)}>
            <input defaultValue="1234,567" />
          </FormField>
          <SearchableSelect
            label={t('client')}
            value={client}
            onChange={setClient}
            options={[
              { value: 'a', label: 'Atlas Négoce SARL' },
              { value: 'b', label: 'Bahia Services' },
            ]}
          />
        </FormSection>
        <CreationSection creation title={t('documentLines')} count={t('uxResultCount', { count: 2 })} layout="grid">
          <FormField label={t('description')}>
            <textarea defaultValue={t('notesConditions')} />
          </FormField>
        </CreationSection>
        <CreationSection creation={false} title={t('notesConditions')} count={t('uxResultCount', { count: 0 })} />
        <DetailSection title={t('documentInformation')}>
          <p>
            {t('number')} <Identifier>FAC-2024-0001</Identifier> · {t('date')} <DateText value="2024-01-15" />
          </p>
        </DetailSection>
        <FormActions cancel={() => {}} />
      </form>
      <BusinessActionSlot>
        <UxButton onClick={() => setPanel((open) => !open)}>{t('uxActions')}</UxButton>
        {panel ? <div className="delivery-invoice-workflow">{t('uxBusy')}</div> : null}
      </BusinessActionSlot>
      <UxButton variant="danger" onClick={() => setDialog(true)}>
        {t('delete')}
      </UxButton>
      <ConfirmDialog
        open={dialog}
        danger
        title={t('confirmDelete')}
        description={t('restoreConfirm')}
        confirmLabel={t('delete')}
        onConfirm={() => setDialog(false)}
        onClose={() => setDialog(false)}
      />
    </main>
  );
}
