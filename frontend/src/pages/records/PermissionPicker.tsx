import { useId } from 'react';
import { useTranslation } from '../../i18n';
import { codes_by_group, GROUP_LABEL_KEYS, permission_label, toggle_permission } from './permissions';

export interface PermissionPickerProps {
  value: readonly string[];
  onChange: (list: string[]) => void;
  disabled?: boolean;
}

// One checkbox per offered right, by group; a change applies the companion rules to the whole list.
export function PermissionPicker({ value, onChange, disabled = false }: PermissionPickerProps) {
  const { t } = useTranslation();
  const help_id = useId();
  return (
    <div className="permissions records-permission-picker" aria-describedby={help_id}>
      <p id={help_id} className="ux-helper">
        {t('permissionsHelp')}
      </p>
      {codes_by_group().map(([group, codes]) => (
        <fieldset key={group} className="permissions-group" data-group={group} disabled={disabled}>
          <legend>{t(GROUP_LABEL_KEYS[group])}</legend>
          {codes.map((code) => (
            <label key={code} className="permissions-choice">
              <input
                type="checkbox"
                name="permissions"
                value={code}
                checked={value.includes(code)}
                onChange={(event) => onChange(toggle_permission(value, code, event.target.checked))}
              />
              <span>{permission_label(code, t)}</span>
            </label>
          ))}
        </fieldset>
      ))}
    </div>
  );
}

// The read-only list of a role's rights, by group.
export function PermissionList({ value }: { value: readonly string[] }) {
  const { t } = useTranslation();
  if (value.length === 0) return <p className="ux-helper">{t('noPermissions')}</p>;
  return (
    <div className="permissions records-permission-list">
      {codes_by_group([...new Set(value)]).map(([group, codes]) => (
        <section key={group} className="permissions-group" data-group={group}>
          <h4>{t(GROUP_LABEL_KEYS[group])}</h4>
          <ul>
            {codes.map((code) => (
              <li key={code} data-permission={code}>
                {permission_label(code, t)}
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
