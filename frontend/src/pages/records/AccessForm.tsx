// The user and role form.
import { useCallback, useRef, useState, type FormEvent } from 'react';
import { ConfirmDialog, FormActions, FormSection, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { use_form_errors, use_submit } from '../../lib';
import { is_active, text_of, type Row } from './api';
import { ActivityField, SelectField, TextField } from './fields';
import { PermissionPicker } from './PermissionPicker';
import { read_permissions } from './permissions';
import type { FormRecord } from './record_model';

export interface AccessFormProps {
  page: 'users' | 'roles';
  initial: FormRecord;
  roles: readonly Row[] | null;
  save: (form: FormRecord) => Promise<void>;
  cancel: () => void;
  onDirty: (dirty: boolean) => void;
}

export function AccessForm({ page, initial, roles, save, cancel, onDirty }: AccessFormProps) {
  const { t } = useTranslation();
  const [form, set_form] = useState<FormRecord>(initial);
  const { busy, submit: submit_once, running } = use_submit();
  const [password_open, set_password_open] = useState(false);
  const [confirming, set_confirming] = useState(false);
  const dirty = useRef(false);
  const element = useRef<HTMLFormElement>(null);
  const errors = use_form_errors();
  const existing = typeof initial.id === 'string' && initial.id !== '';

  const change = useCallback(
    (name: string, value: unknown) => {
      set_form((current) => ({ ...current, [name]: value }));
      errors.clear(name);
      if (!dirty.current) {
        dirty.current = true;
        onDirty(true);
      }
    },
    [errors, onDirty],
  );

  const perform = async () => {
    await submit_once(async () => {
      errors.reset();
      try {
        await save(form);
      } catch (failure) {
        errors.failure(failure, element.current);
      } finally {
        set_confirming(false);
      }
    });
  };

  // Deactivating an existing account or role is asked first: the save also ends every session.
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running()) return;
    const deactivating = existing && form.active === 0 && initial.active !== 0;
    if (deactivating) {
      set_confirming(true);
      return;
    }
    void perform();
  };

  const shared = { form, errors: errors.errors, change };
  const role_options = [
    { value: '', label: '—' },
    ...(roles ?? []).filter(is_active).map((role) => ({ value: text_of(role, 'id'), label: text_of(role, 'name') })),
  ];

  return (
    <form ref={element} className="records-form records-access-form" onSubmit={submit} onInvalid={errors.invalid} data-form={page}>
      <p className="ux-helper">{t('uxFieldHelp')}</p>
      <p className="ux-helper records-reconnect">{t('reconnect')}</p>
      {errors.alert}
      <fieldset disabled={busy} className="form-fieldset">
        <FormSection title={t('identity')}>
          <TextField {...shared} name="name" label={t('listUserName')} required />
          {page === 'users' ? <TextField {...shared} name="username" label={t('username')} required ltr autoComplete="off" /> : null}
        </FormSection>
        <FormSection title={t('access')}>
          <ActivityField {...shared} name="active" />
          {page === 'users' ? <SelectField {...shared} name="role_id" label={t('role')} options={role_options} required /> : null}
        </FormSection>
        {page === 'users' ? (
          <FormSection title={t('loginPassword')}>
            {existing && !password_open ? (
              <UxButton onClick={() => set_password_open(true)}>{t('passwordChange')}</UxButton>
            ) : (
              <TextField
                {...shared}
                name="password"
                label={t('password')}
                type="password"
                ltr
                autoComplete="new-password"
                required={!existing}
                minLength={10}
                help={existing ? t('passwordKeep') : t('passwordHelp')}
              />
            )}
          </FormSection>
        ) : (
          <FormSection title={t('permissions')}>
            <PermissionPicker value={read_permissions(form.permissions)} onChange={(list) => change('permissions', list)} />
          </FormSection>
        )}
      </fieldset>
      <FormActions busy={busy} cancel={cancel} />
      <ConfirmDialog
        open={confirming}
        danger
        busy={busy}
        title={t('inactive')}
        description={`${t('confirmArchive')} · ${text_of(form, 'name')}`}
        confirmLabel={t('save')}
        onClose={() => set_confirming(false)}
        onConfirm={() => void perform()}
      />
    </form>
  );
}
