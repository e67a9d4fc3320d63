// The detail of one record: a client's profile, a catalogue item, a user or a role.
import type { ReactNode } from 'react';
import { DetailSection, Identifier, OverflowMenu, StatusBadge, UxButton, type OverflowMenuItem } from '../../components';
import { exact_integer, format_fixed, format_money } from '../../format';
import { useTranslation } from '../../i18n';
import { display_name, is_active, text_of, type RecordsPage, type Row } from './api';
import { PermissionList } from './PermissionPicker';
import { read_permissions } from './permissions';

export interface RecordDetailProps {
  page: RecordsPage;
  row: Row;
  roles: readonly Row[] | null;
  canManage: boolean;
  back: () => void;
  edit: () => void;
  archive: () => void;
  remove: () => void;
  activity?: ReactNode;
}

export function ActivityBadge({ row }: { row: Row }) {
  const { t } = useTranslation();
  const active = is_active(row);
  return <StatusBadge domain="activity" tone={active ? 'positive' : 'neutral'} label={t(active ? 'active' : 'inactive')} />;
}

interface Entry {
  key: string;
  label: string;
  value: ReactNode;
}

function Entries({ entries }: { entries: readonly Entry[] }) {
  return (
    <dl className="records-entries">
      {entries.map((entry) => (
        <div key={entry.key} className="records-entry" data-field={entry.key}>
          <dt>{entry.label}</dt>
          <dd>{entry.value}</dd>
        </div>
      ))}
    </dl>
  );
}

function shown(value: string, ltr = false): ReactNode {
  if (value === '') return '—';
  // A user text stands in its own direction (an address typed in French inside the Arabic page).
  return ltr ? <Identifier>{value}</Identifier> : <bdi>{value}</bdi>;
}

function percent(value: unknown): string {
  const exact = exact_integer(value);
  return exact === undefined ? '—' : `${format_fixed(exact, 2)} %`;
}

function ClientProfile({ row, activity }: { row: Row; activity?: ReactNode }) {
  const { t } = useTranslation();
  const type = text_of(row, 'type');
  const notes = text_of(row, 'notes');
  const entry = (key: string, label: string, ltr = false): Entry => ({ key, label, value: shown(text_of(row, key), ltr) });
  return (
    <div className="client-profile">
      <DetailSection title={t('identitySection')}>
        <Entries
          entries={[
            entry('code', t('code'), true),
            entry('name', t('name')),
            { key: 'type', label: t('type'), value: type === 'company' ? t('companyType') : type === 'individual' ? t('individual') : shown(type) },
            { key: 'active', label: t('status'), value: <ActivityBadge row={row} /> },
          ]}
        />
      </DetailSection>
      <DetailSection title={t('legalSection')}>
        <Entries entries={[entry('ice', t('ice'), true), entry('if_number', t('if_number'), true), entry('rc', t('rc'), true), entry('cnss', t('cnss'), true)]} />
      </DetailSection>
      <DetailSection title={t('contactSection')}>
        <Entries
          entries={[
            entry('contact', t('contact')),
            entry('email', t('email'), true),
            entry('phone', t('phone'), true),
            entry('mobile', t('mobile'), true),
            entry('address', t('address')),
            entry('city', t('city')),
            entry('country', t('country')),
          ]}
        />
      </DetailSection>
      {activity}
      {notes ? (
        <DetailSection title={t('notes')}>
          <p className="prewrap">{notes}</p>
        </DetailSection>
      ) : null}
    </div>
  );
}

function CatalogDetail({ row }: { row: Row }) {
  const { t, language } = useTranslation();
  const type = text_of(row, 'type');
  const entry = (key: string, label: string, ltr = false): Entry => ({ key, label, value: shown(text_of(row, key), ltr) });
  return (
    <DetailSection title={t('identitySection')}>
      <Entries
        entries={[
          entry('reference', t('reference'), true),
          { key: 'type', label: t('type'), value: type === 'product' || type === 'service' ? t(type) : shown(type) },
          entry('name', t('listProduct')),
          entry('description', t('description')),
          entry('unit', t('unit')),
          { key: 'price_cents', label: t('price_cents'), value: <Identifier>{format_money(row.price_cents, language)}</Identifier> },
          { key: 'tax_bp', label: t('tax_bp'), value: <Identifier>{percent(row.tax_bp)}</Identifier> },
          { key: 'discount_bp', label: t('discount_bp'), value: <Identifier>{percent(row.discount_bp)}</Identifier> },
          entry('notes', t('notes')),
          { key: 'active', label: t('status'), value: <ActivityBadge row={row} /> },
        ]}
      />
    </DetailSection>
  );
}

function AccessDetail({ page, row, roles }: { page: 'users' | 'roles'; row: Row; roles: readonly Row[] | null }) {
  const { t } = useTranslation();
  const id = text_of(row, 'id');
  if (page === 'users') {
    const role = roles?.find((candidate) => text_of(candidate, 'id') === text_of(row, 'role_id'));
    return (
      <DetailSection title={t('identity')}>
        <Entries
          entries={[
            { key: 'name', label: t('listUserName'), value: shown(text_of(row, 'name')) },
            { key: 'username', label: t('username'), value: shown(text_of(row, 'username'), true) },
            { key: 'role_id', label: t('listRoleName'), value: role ? text_of(role, 'name') : t('role') },
          ]}
        />
      </DetailSection>
    );
  }
  return (
    <>
      <DetailSection title={t('identity')}>
        <Entries
          entries={[
            { key: 'name', label: t('listRoleName'), value: shown(text_of(row, 'name')) },
            { key: 'type', label: t('type'), value: t(id === 'admin' ? 'systemRole' : 'customRole') },
          ]}
        />
        {id === 'admin' ? <p className="ux-helper protected-notice">{t('systemProtected')}</p> : null}
      </DetailSection>
      <DetailSection title={t('permissions')}>
        <PermissionList value={read_permissions(row.permissions)} />
      </DetailSection>
    </>
  );
}

export function RecordDetail({ page, row, roles, canManage, back, edit, archive, remove, activity }: RecordDetailProps) {
  const { t } = useTranslation();
  const access = page === 'users' || page === 'roles';
  const editable = canManage && text_of(row, 'id') !== 'admin';
  const items: OverflowMenuItem[] = [];
  if (canManage && !access) {
    if (is_active(row)) items.push({ id: 'archive', label: t('archive'), onSelect: archive });
    items.push({ id: 'delete', label: t('delete'), onSelect: remove, danger: true });
  }
  return (
    <section className="records-detail" data-detail={page}>
      <header className="records-detail-header">
        <UxButton variant="ghost" onClick={back} className="records-back">
          <span className="back-arrow" aria-hidden="true">
            ←
          </span>
          {t('back')}
        </UxButton>
        <div className="records-detail-title">
          <h2>{display_name(row)}</h2>
          <ActivityBadge row={row} />
        </div>
        <div className="ux-actions">
          {editable ? (
            <UxButton variant="primary" onClick={edit}>
              {t('edit')}
            </UxButton>
          ) : null}
          {items.length > 0 ? <OverflowMenu label={t('listActionsFor', { name: display_name(row) })} items={items} /> : null}
        </div>
      </header>
      {access ? <p className="ux-helper records-reconnect">{t('reconnect')}</p> : null}
      {page === 'clients' ? <ClientProfile row={row} activity={activity} /> : null}
      {page === 'catalog' ? <CatalogDetail row={row} /> : null}
      {page === 'users' || page === 'roles' ? <AccessDetail page={page} row={row} roles={roles} /> : null}
    </section>
  );
}
