// Import of clients or catalogue items from a CSV file, in five steps: file, preview, validation,
// duplicates, result. Nothing is written before the last confirmation, and then all rows at once.
import { useEffect, useState, type ChangeEvent } from 'react';
import { suggested_names } from '../../../bridge';
import { DataTable, Identifier, Pagination, TableHead, UxButton } from '../../../components';
import { error_message_of, useTranslation } from '../../../i18n';
import { INLINE, new_uuid, raise_import_busy, use_shell, use_submit, use_unsaved_guard } from '../../../lib';
import { commit_import, OPERATIONS, preview_import, type ImportEntity } from '../api';
import {
  has_errors,
  IMPORT_PAGE_SIZE,
  IMPORT_POLICIES,
  import_error_text,
  read_commit,
  read_import_file,
  read_preview,
  type ImportPolicy,
  type ImportPreview,
  type ImportRow,
  type ImportSummary,
} from './import_model';

export interface ImportWizardProps {
  entity: ImportEntity;
  close: () => void;
  dirty: (dirty: boolean) => void;
  done: () => void;
}

export const STEP_KEYS = ['importFile', 'importPreview', 'importValidation', 'importDuplicates', 'importResult'] as const;
export const POLICY_KEYS: Readonly<Record<ImportPolicy, string>> = { ignore: 'importIgnore', update: 'importUpdate', new: 'importNew' };

export const PREVIEW_LABELS: Readonly<Record<string, string>> = {
  created: 'willCreate',
  updated: 'willUpdate',
  ignored: 'willIgnore',
};
export const RESULT_LABELS: Readonly<Record<string, string>> = {
  created: 'importCreated',
  updated: 'importUpdated',
  ignored: 'importIgnored',
};
export const SHARED_LABELS: Readonly<Record<string, string>> = {
  errors: 'importErrors',
  duplicates: 'importDuplicates',
  total: 'importRows',
  valid: 'valid',
};

export function ImportResultSummary({ summary, result }: { summary: ImportSummary; result: boolean }) {
  const { t } = useTranslation();
  const own = result ? RESULT_LABELS : PREVIEW_LABELS;
  return (
    <dl className="import-summary" data-summary={result ? 'result' : 'preview'}>
      {Object.entries(summary).map(([key, value]) => (
        <div key={key} className="import-summary-tile" data-key={key}>
          <dt>{t(own[key] ?? SHARED_LABELS[key] ?? key)}</dt>
          <dd>{String(value)}</dd>
        </div>
      ))}
    </dl>
  );
}

function RowsTable({ entity, rows, title }: { entity: ImportEntity; rows: readonly ImportRow[]; title: string }) {
  const { t } = useTranslation();
  const key_column = entity === 'clients' ? 'code' : 'reference';
  return (
    <DataTable label={title}>
      <caption className="import-rows-title">{title}</caption>
      <TableHead
        columns={[
          { key: 'line', label: t('importLine') },
          { key: 'name', label: t(entity === 'clients' ? 'name' : 'listProduct') },
          { key: 'key', label: t(key_column) },
          { key: 'action', label: t('importAction') },
          { key: 'errors', label: t('importValidation') },
        ]}
      />
      <tbody>
        {rows.map((row) => {
          const key_value = row.record[key_column];
          const name = row.record.name;
          return (
            <tr key={row.line} data-line={row.line} data-action={row.action}>
              <td>
                <Identifier>{row.line}</Identifier>
              </td>
              <td>
                {/* A name keeps its own direction: a Latin name ending in a quote reads right in Arabic too. */}
                <bdi>{typeof name === 'string' ? name : ''}</bdi>
              </td>
              <td>
                <Identifier>{typeof key_value === 'string' ? key_value : ''}</Identifier>
              </td>
              <td>{t(row.action)}</td>
              <td className="import-row-errors">
                {row.errors.length > 0 ? (
                  row.errors.map((error) => import_error_text(entity, error, t)).join(' · ')
                ) : (
                  <>
                    <span aria-hidden="true">✓</span> {t('rowValid')}
                  </>
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </DataTable>
  );
}

export function ImportWizard({ entity, close, dirty, done }: ImportWizardProps) {
  const { t } = useTranslation();
  const { run, notify, save_csv } = use_shell();
  const unsaved = use_unsaved_guard();
  const [csv, set_csv] = useState('');
  const [file_name, set_file_name] = useState('');
  const [step, set_step] = useState(0);
  const [policy, set_policy] = useState<ImportPolicy>('ignore');
  const [preview, set_preview] = useState<ImportPreview | null>(null);
  const [result, set_result] = useState<ImportSummary | null>(null);
  const { busy, submit: submit_once, running } = use_submit();
  const [message, set_message] = useState('');
  const [request_id] = useState(new_uuid);
  const template = use_submit();

  // The frame refuses page changes while a request of this screen runs.
  useEffect(() => {
    raise_import_busy(busy);
  }, [busy]);
  useEffect(() => () => raise_import_busy(false), []);

  // Runs one request of the screen, or nothing while another is in flight.
  const request = async (work: () => Promise<void>) => {
    if (running()) return;
    await submit_once(async () => {
      set_message('');
      try {
        await work();
      } catch (failure) {
        set_message(error_message_of(failure));
      }
    });
  };

  const run_preview = (page: number, chosen: ImportPolicy, then?: () => void) =>
    request(async () => {
      const reply = read_preview(await preview_import(run, { entity, csv, policy: chosen, page }));
      set_preview(reply);
      then?.();
    });

  const choose_file = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.target;
    const file = input.files?.[0];
    if (!file) return;
    try {
      const text = await read_import_file(file);
      set_csv(text);
      set_file_name(file.name);
      set_preview(null);
      set_message('');
      dirty(true);
    } catch {
      // A refused file leaves the choice as it was; the input forgets it so that it can be chosen
      // again once corrected.
      input.value = '';
      set_message(t('importFileError'));
    }
  };

  const save_template = async () => {
    if (template.running()) return;
    await template.submit(async () => {
      try {
        const path = await save_csv(OPERATIONS.template, { entity }, suggested_names.import_template(entity), INLINE);
        if (path !== null) notify(t('uxCsvSaved'), 'success');
      } catch (failure) {
        set_message(error_message_of(failure));
      }
    });
  };

  const change_policy = (chosen: ImportPolicy) => {
    if (running()) return;
    set_policy(chosen);
    set_preview(null);
    void run_preview(1, chosen);
  };

  const commit = () => {
    if (running() || preview === null) return;
    const fingerprint = preview.fingerprint;
    void request(async () => {
      const summary = read_commit(
        await commit_import(run, { entity, csv, policy, fingerprint, request_id }),
      );
      set_result(summary);
      set_step(4);
      dirty(false);
      done();
      notify(t('importDone'), 'success');
    });
  };

  const leave = () => {
    if (running()) return;
    unsaved.guard(csv !== '' && result === null, () => {
      dirty(false);
      close();
    });
  };

  const step_status = (index: number): string => {
    if (index === 2 && has_errors(preview) && result === null) return t('importErrorsToFix');
    if (index < step || (index === step && result !== null)) return t('importCompleted');
    if (index === step) return t('importCurrent');
    return t('importUpcoming');
  };

  const page_of = (target: number) => {
    if (running()) return;
    void run_preview(target, policy);
  };

  return (
    <section className="importer records-import" data-step={step} aria-busy={busy ? 'true' : undefined}>
      {unsaved.dialog}
      <header className="import-header">
        <h2>{t('importData')}</h2>
        <UxButton variant="icon" className="import-close" aria-label={t('importClose')} title={t('importClose')} disabled={busy} onClick={leave}>
          <span aria-hidden="true">×</span>
        </UxButton>
      </header>
      <ol className="import-steps">
        {STEP_KEYS.map((key, index) => (
          <li
            key={key}
            className={index === step ? 'import-step import-step-current' : 'import-step'}
            data-step-index={index}
            aria-current={index === step ? 'step' : undefined}
          >
            <span className="import-step-label">{`${index + 1}. ${t(key)}`}</span>
            <span className="import-step-status">{step_status(index)}</span>
          </li>
        ))}
      </ol>
      <p className="ux-helper import-atomic">{t('importAtomic')}</p>
      {message ? (
        <p className="ux-field-error import-message" role="alert">
          {message}
        </p>
      ) : null}
      {busy ? (
        <p className="import-busy" role="status">
          {step === 3 ? t('importBusy') : t('loading')}
        </p>
      ) : null}

      {step === 0 ? (
        <div className="import-body import-file-step">
          <p className="ux-helper">{t('importFileHelp')}</p>
          <div className="ux-actions">
            <UxButton onClick={() => void save_template()}>{t('importTemplate')}</UxButton>
          </div>
          <div className="ux-field">
            <label htmlFor="import-file">{t('importChoose')}</label>
            <input id="import-file" type="file" accept=".csv,text/csv" disabled={busy} onChange={(event) => void choose_file(event)} />
          </div>
          <p className="import-selected">
            {file_name ? (
              <>
                {t('importSelected')}
                {': '}
                <bdi dir="ltr">{file_name}</bdi>
              </>
            ) : (
              t('importChoose')
            )}
          </p>
          <div className="ux-form-actions">
            <UxButton variant="primary" className="import-next" disabled={busy || csv === ''} onClick={() => void run_preview(1, policy, () => set_step(1))}>
              {t('next')}
            </UxButton>
          </div>
        </div>
      ) : null}

      {step === 4 && result !== null ? (
        <div className="import-body import-result-step">
          <h3>{t('importDone')}</h3>
          <ImportResultSummary summary={result} result />
          <div className="ux-form-actions">
            <UxButton variant="primary" onClick={leave}>
              {t('close')}
            </UxButton>
          </div>
        </div>
      ) : null}

      {step >= 1 && step <= 3 ? (
        <div className="import-body import-preview-step">
          {preview ? <ImportResultSummary summary={preview.summary} result={false} /> : null}
          {step === 2 ? <p className="ux-helper import-hint">{t(has_errors(preview) ? 'importErrorsToFix' : 'importReady')}</p> : null}
          {step === 3 ? (
            <>
              <p className="ux-helper import-hint">{t('importHelp')}</p>
              <fieldset className="import-policy" disabled={busy}>
                <legend>{t('importDuplicates')}</legend>
                {IMPORT_POLICIES.map((option) => (
                  <label key={option} className="import-policy-choice">
                    <input type="radio" name="import-policy" value={option} checked={policy === option} onChange={() => change_policy(option)} />
                    <span>{t(POLICY_KEYS[option])}</span>
                  </label>
                ))}
              </fieldset>
              <p className="import-policy-chosen">
                {t('importPolicy')}
                {': '}
                <b>{t(POLICY_KEYS[policy])}</b>
              </p>
            </>
          ) : null}
          {preview ? (
            <>
              <RowsTable entity={entity} rows={preview.rows} title={t(step === 2 ? 'importValidation' : 'importPreview')} />
              <Pagination
                page={preview.page}
                pages={Math.max(1, preview.pages)}
                total={preview.summary.total ?? 0}
                pageSize={IMPORT_PAGE_SIZE}
                onPage={page_of}
              />
            </>
          ) : null}
          <div className="ux-form-actions">
            <UxButton className="import-previous" disabled={busy} onClick={() => set_step((current) => current - 1)}>
              {t('previous')}
            </UxButton>
            {step === 3 ? (
              <UxButton variant="primary" className="import-commit" busy={busy} disabled={preview === null || has_errors(preview)} onClick={commit}>
                {busy ? t('importBusy') : t('importCommit')}
              </UxButton>
            ) : (
              <UxButton variant="primary" className="import-next" disabled={busy || preview === null} onClick={() => set_step((current) => current + 1)}>
                {t('next')}
              </UxButton>
            )}
          </div>
        </div>
      ) : null}
    </section>
  );
}
