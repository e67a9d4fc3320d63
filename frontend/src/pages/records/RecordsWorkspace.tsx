// One screen for the four master-data pages: the list, the detail of one record, its form, and for
// clients and catalogue items the import wizard in place of the page.
import { useCallback, useState } from 'react';
import { ask_dialog, suggested_names } from '../../bridge';
import { EmptyList, FilterToolbar, FormField, PageHeader, Pagination, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { LoadingState, use_operation_data, use_shell, use_submit, use_unsaved_guard } from '../../lib';
import { AccessForm } from './AccessForm';
import {
  display_name,
  ENTITY_OF_PAGE,
  filter_rows,
  is_paged,
  is_records_page,
  MANAGE_PERMISSION,
  OPERATIONS,
  read_list,
  read_paged,
  remove_record,
  save_record,
  text_of,
  type RecordsPage,
  type Row,
} from './api';
import { ImportWizard } from './import/ImportWizard';
import { RecordDetail } from './RecordDetail';
import { RecordForm } from './RecordForm';
import { new_record, to_form, to_payload, type FormRecord } from './record_model';
import { RecordTable } from './RecordTable';
import type { RecordsWorkspaceProps } from './types';
import './records.css';

type View =
  | { kind: 'list' }
  | { kind: 'detail'; row: Row }
  | { kind: 'form'; record: FormRecord; from: Row | null; serial: number }
  | { kind: 'import' };

export const NEW_LABEL: Readonly<Record<RecordsPage, string>> = {
  clients: 'newClient',
  catalog: 'newCatalog',
  users: 'newUser',
  roles: 'newRole',
};

export const SAVED_MESSAGE: Readonly<Record<RecordsPage, string>> = {
  clients: 'uxClientSaved',
  catalog: 'formCatalogSaved',
  users: 'userSaved',
  roles: 'roleSaved',
};

export const SEARCH_PLACEHOLDER: Readonly<Record<RecordsPage, string>> = {
  clients: 'uxSearchClients',
  catalog: 'listSearch_catalog',
  users: 'listSearch_users',
  roles: 'listSearch_roles',
};

export function RecordsWorkspace(props: RecordsWorkspaceProps) {
  if (!is_records_page(props.page)) return null;
  return <Workspace {...props} page={props.page} />;
}

let serial = 0;

function Workspace({ page, dirty, initialCreate, clientActivity }: RecordsWorkspaceProps & { page: RecordsPage }) {
  const { t } = useTranslation();
  const { run, save_csv, can, notify, logout } = use_shell();
  const unsaved = use_unsaved_guard();
  const entity = ENTITY_OF_PAGE[page];
  const paged = is_paged(page);
  const can_manage = can(MANAGE_PERMISSION[page]);

  const [view, set_view] = useState<View>(() =>
    initialCreate ? { kind: 'form', record: to_form(page, new_record(page)), from: null, serial: ++serial } : { kind: 'list' },
  );
  const [search, set_search] = useState('');
  const [status, set_status] = useState('all');
  const [page_number, set_page_number] = useState(1);
  const [refresh, set_refresh] = useState(0);
  const [form_dirty, set_form_dirty] = useState(false);
  const { busy: exporting, submit: submit_once, running } = use_submit();

  const index_reply = use_operation_data<unknown>(paged ? OPERATIONS.index : '', { entity, search, status, page: page_number }, refresh);
  const list_reply = use_operation_data<unknown>(paged ? '' : OPERATIONS.list, { entity }, refresh);
  const roles_reply = use_operation_data<unknown>(page === 'users' ? OPERATIONS.list : '', { entity: 'roles' }, refresh);
  const paged_data = paged ? read_paged(index_reply) : null;
  const whole = paged ? null : read_list(list_reply);
  const roles = page === 'users' ? read_list(roles_reply) : page === 'roles' ? whole : null;
  const rows = paged ? (paged_data?.rows ?? null) : whole === null ? null : filter_rows(whole, search, status);

  const mark_dirty = useCallback(
    (value: boolean) => {
      set_form_dirty(value);
      dirty(value);
    },
    [dirty],
  );

  const show = useCallback(
    (next: View) => {
      mark_dirty(false);
      set_view(next);
    },
    [mark_dirty],
  );

  const reload_list = () => {
    set_refresh((n) => n + 1);
    show({ kind: 'list' });
  };

  const change_search = (value: string) => {
    set_search(value);
    set_page_number(1);
  };
  const change_status = (value: string) => {
    set_status(value);
    set_page_number(1);
  };
  const reset_filters = () => {
    set_search('');
    set_status('all');
    set_page_number(1);
  };
  const filtered = search !== '' || status !== 'all';

  const open_form = (row: Row | null, from: Row | null) =>
    show({ kind: 'form', record: to_form(page, row ?? new_record(page)), from, serial: ++serial });

  const leave_form = (from: Row | null) => unsaved.guard(form_dirty, () => show(from ? { kind: 'detail', row: from } : { kind: 'list' }));

  const save = async (form: FormRecord) => {
    await save_record(run, entity, to_payload(page, form));
    mark_dirty(false);
    notify(t(SAVED_MESSAGE[page]), 'success');
    // Saving a user or a role ends every session, this one included: back to sign-in.
    if (page === 'users' || page === 'roles') {
      logout();
      return;
    }
    reload_list();
  };

  const archive_or_delete = async (row: Row, kind: 'archive' | 'delete') => {
    const question = t(kind === 'archive' ? 'confirmArchive' : 'confirmDelete');
    let confirmed = false;
    try {
      confirmed = await ask_dialog(`${question}\n\n${display_name(row)}`, {
        title: t(kind),
        kind: 'warning',
        okLabel: t(kind),
        cancelLabel: t('cancel'),
      });
    } catch {
      return;
    }
    if (!confirmed) return;
    try {
      await remove_record(run, kind, entity, text_of(row, 'id'));
    } catch {
      // Shown by run; nothing changes.
      return;
    }
    reload_list();
  };

  const export_csv = async () => {
    if (running()) return;
    await submit_once(async () => {
      try {
        const path = await save_csv(OPERATIONS.csv, { entity, search, status }, suggested_names.records_csv(page));
        if (path !== null) notify(t('uxCsvSaved'), 'success');
      } catch {
        // Notified by the shell; an ended session has signed out.
      }
    });
  };

  if (view.kind === 'import' && (entity === 'clients' || entity === 'catalog_items')) {
    return (
      <ImportWizard
        entity={entity}
        close={() => show({ kind: 'list' })}
        dirty={dirty}
        done={() => set_refresh((n) => n + 1)}
      />
    );
  }

  const manage_actions = {
    open: (row: Row) => show({ kind: 'detail', row }),
    edit: (row: Row) => open_form(row, null),
    archive: (row: Row) => void archive_or_delete(row, 'archive'),
    remove: (row: Row) => void archive_or_delete(row, 'delete'),
  };

  let body;
  if (view.kind === 'detail') {
    const row = view.row;
    body = (
      <RecordDetail
        page={page}
        row={row}
        roles={roles}
        canManage={can_manage}
        back={() => show({ kind: 'list' })}
        edit={() => open_form(row, row)}
        archive={() => manage_actions.archive(row)}
        remove={() => manage_actions.remove(row)}
        activity={page === 'clients' && clientActivity ? clientActivity(text_of(row, 'id')) : undefined}
      />
    );
  } else if (view.kind === 'form') {
    const existing = typeof view.record.id === 'string' && view.record.id !== '';
    const from = view.from;
    const common = { initial: view.record, save, cancel: () => leave_form(from), onDirty: mark_dirty };
    body = (
      <section className="records-form-view" data-form-view={page}>
        <header className="records-detail-header">
          <UxButton variant="ghost" className="records-back" onClick={() => leave_form(from)}>
            <span className="back-arrow" aria-hidden="true">
              ←
            </span>
            {t('back')}
          </UxButton>
          <div className="records-detail-title">
            <h2>{existing ? `${t('edit')} · ${display_name(view.record)}` : t(NEW_LABEL[page])}</h2>
          </div>
        </header>
        {page === 'clients' || page === 'catalog' ? (
          <RecordForm key={view.serial} page={page} {...common} />
        ) : (
          <AccessForm key={view.serial} page={page} roles={roles} {...common} />
        )}
      </section>
    );
  } else {
    body = (
      <>
        <FilterToolbar reset={filtered ? reset_filters : undefined}>
          <FormField label={t('search')}>
            <input type="search" value={search} placeholder={t(SEARCH_PLACEHOLDER[page])} onChange={(event) => change_search(event.target.value)} />
          </FormField>
          <FormField label={t('status')}>
            <select value={status} onChange={(event) => change_status(event.target.value)}>
              <option value="all">{t('all')}</option>
              <option value="1">{t('active')}</option>
              <option value="0">{t('inactive')}</option>
            </select>
          </FormField>
        </FilterToolbar>
        {rows === null ? (
          <LoadingState />
        ) : rows.length === 0 ? (
          <EmptyList
            module={page}
            filtered={filtered}
            reset={reset_filters}
            create={can_manage ? () => open_form(null, null) : undefined}
            label={`+ ${t(NEW_LABEL[page])}`}
            description={
              page === 'clients' ? t(filtered ? 'uxTryFilters' : 'uxCreateFirstClient') : t(filtered ? 'noMatchesHelp' : 'emptyHelp')
            }
          />
        ) : (
          <RecordTable page={page} rows={rows} roles={roles} canManage={can_manage} {...manage_actions} />
        )}
        {paged_data ? (
          <Pagination
            page={paged_data.page}
            pages={paged_data.pages}
            total={paged_data.total}
            pageSize={paged_data.page_size}
            // The next page is counted from the page shown; while it loads the pager is gone, so
            // a double click asks for it once.
            onPage={(target) => set_page_number(target)}
          />
        ) : null}
      </>
    );
  }

  const header =
    view.kind === 'list' ? (
      <PageHeader
        title={t(page)}
        subtitle={t(`subtitle_${page}`)}
        secondary={
          paged ? (
            <>
              {can_manage ? (
                <UxButton data-action="import" onClick={() => show({ kind: 'import' })}>
                  {t('importData')}
                </UxButton>
              ) : null}
              {can('documents.export') && rows !== null ? (
                <UxButton data-action="export" busy={exporting} onClick={() => void export_csv()}>
                  {t('exportCsv')}
                </UxButton>
              ) : null}
            </>
          ) : undefined
        }
        primary={
          can_manage ? (
            <UxButton variant="primary" data-action="create" onClick={() => open_form(null, null)}>
              {`+ ${t(NEW_LABEL[page])}`}
            </UxButton>
          ) : undefined
        }
      />
    ) : null;

  return (
    <div className="records-workspace" data-records-page={page} data-view={view.kind}>
      {unsaved.dialog}
      {header}
      {body}
    </div>
  );
}
