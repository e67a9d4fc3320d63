// The table of a records list, with the columns of its page.
import type { ReactNode } from 'react';
import { DataTable, Identifier, RowActions, TableHead, type OverflowMenuItem, type TableColumn } from '../../components';
import { exact_integer, format_fixed, format_money } from '../../format';
import { useTranslation, type TranslateFn } from '../../i18n';
import { display_name, is_active, text_of, type RecordsPage, type Row } from './api';
import { permission_count } from './permissions';
import { ActivityBadge } from './RecordDetail';

export interface RecordTableProps {
  page: RecordsPage;
  rows: readonly Row[];
  roles: readonly Row[] | null;
  canManage: boolean;
  open: (row: Row) => void;
  edit: (row: Row) => void;
  archive: (row: Row) => void;
  remove: (row: Row) => void;
}

function dash(value: string, ltr = false): ReactNode {
  if (value === '') return '—';
  return ltr ? <Identifier>{value}</Identifier> : value;
}

function columns(page: RecordsPage, t: TranslateFn): TableColumn[] {
  const activity = { key: 'active', label: t('status') };
  const actions = { key: 'actions', label: t('uxActions'), className: 'ux-actions-cell' };
  switch (page) {
    case 'clients':
      return [
        { key: 'name', label: t('name') },
        { key: 'code', label: t('code'), className: 'client-code-column' },
        { key: 'ice', label: t('ice'), className: 'priority-3' },
        { key: 'contact', label: t('contact'), className: 'priority-3' },
        { key: 'phone', label: t('phone'), className: 'priority-2' },
        { key: 'city', label: t('city'), className: 'priority-2' },
        activity,
        actions,
      ];
    case 'catalog':
      return [
        { key: 'name', label: t('listProduct') },
        { key: 'reference', label: t('reference') },
        { key: 'type', label: t('type'), className: 'priority-3' },
        { key: 'price_cents', label: t('price_cents'), className: 'ux-numeric' },
        { key: 'tax_bp', label: t('tax_bp'), className: 'ux-numeric priority-2' },
        { key: 'unit', label: t('unit'), className: 'priority-3' },
        activity,
        actions,
      ];
    case 'users':
      return [{ key: 'name', label: t('listUserName') }, { key: 'username', label: t('username') }, { key: 'role_id', label: t('listRoleName') }, activity, actions];
    case 'roles':
      return [
        { key: 'name', label: t('listRoleName') },
        { key: 'permissions', label: t('listPermissionCount'), className: 'ux-numeric' },
        { key: 'type', label: t('type') },
        activity,
        actions,
      ];
  }
}

function cells(page: RecordsPage, row: Row, roles: readonly Row[] | null, t: TranslateFn, language: string): ReactNode[] {
  const text = (key: string) => text_of(row, key);
  switch (page) {
    case 'clients':
      return [
        <td key="name">
          {dash(text('name'))}
          <span className="client-code-inline">
            <Identifier>{text('code')}</Identifier>
          </span>
        </td>,
        <td key="code" className="client-code-column reference">
          {dash(text('code'), true)}
        </td>,
        <td key="ice" className="priority-3">
          {dash(text('ice'), true)}
        </td>,
        <td key="contact" className="priority-3">
          {dash(text('contact'))}
        </td>,
        <td key="phone" className="priority-2">
          {dash(text('phone'), true)}
        </td>,
        <td key="city" className="priority-2">
          {dash(text('city'))}
        </td>,
      ];
    case 'catalog': {
      const type = text('type');
      const tax = exact_integer(row.tax_bp);
      return [
        <td key="name">{dash(text('name'))}</td>,
        <td key="reference" className="reference">
          {dash(text('reference'), true)}
        </td>,
        <td key="type" className="priority-3">
          {type === 'product' || type === 'service' ? t(type) : dash(type)}
        </td>,
        <td key="price" className="ux-numeric">
          <Identifier>{format_money(row.price_cents, language)}</Identifier>
        </td>,
        <td key="tax" className="ux-numeric priority-2">
          <Identifier>{tax === undefined ? '—' : `${format_fixed(tax, 2)} %`}</Identifier>
        </td>,
        <td key="unit" className="priority-3">
          {dash(text('unit'))}
        </td>,
      ];
    }
    case 'users': {
      const role = roles?.find((candidate) => text_of(candidate, 'id') === text('role_id'));
      return [
        <td key="name">{dash(text('name'))}</td>,
        <td key="username">{dash(text('username'), true)}</td>,
        <td key="role">{role ? text_of(role, 'name') : t('listRoleUnavailable')}</td>,
      ];
    }
    case 'roles': {
      const system = text('id') === 'admin';
      return [
        <td key="name">{dash(text('name'))}</td>,
        <td key="count" className="ux-numeric">
          <Identifier>{permission_count(row.permissions)}</Identifier>
        </td>,
        <td key="type">{t(system ? 'listSystem' : 'listCustom')}</td>,
      ];
    }
  }
}

export function RecordTable({ page, rows, roles, canManage, open, edit, archive, remove }: RecordTableProps) {
  const { t, language } = useTranslation();
  const access = page === 'users' || page === 'roles';
  return (
    <DataTable label={t(page)}>
      <TableHead columns={columns(page, t)} />
      <tbody>
        {rows.map((row, index) => {
          const items: OverflowMenuItem[] = [];
          if (canManage && text_of(row, 'id') !== 'admin') items.push({ id: 'edit', label: t('edit'), onSelect: () => edit(row) });
          if (canManage && !access) {
            if (is_active(row)) items.push({ id: 'archive', label: t('archive'), onSelect: () => archive(row) });
            items.push({ id: 'delete', label: t('delete'), onSelect: () => remove(row), danger: true });
          }
          return (
            <tr key={text_of(row, 'id') || index} data-id={text_of(row, 'id')}>
              {cells(page, row, roles, t, language)}
              <td>
                <ActivityBadge row={row} />
              </td>
              <td className="ux-actions-cell">
                <RowActions label={display_name(row)} open={() => open(row)} items={items} />
              </td>
            </tr>
          );
        })}
      </tbody>
    </DataTable>
  );
}
