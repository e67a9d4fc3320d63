import { ClipboardList, FilePen, Receipt, Truck } from 'lucide-react';
import { useId, useState, type ReactNode, type Ref } from 'react';
import { format_money } from '../format';
import { useTranslation } from '../i18n';
import { EmptyState } from './EmptyState';
import { FormField } from './FormField';
import { Identifier } from './Identifier';
import { OverflowMenu, type OverflowMenuItem } from './OverflowMenu';
import { UxButton } from './UxButton';

export type DocumentKind = 'quotations' | 'orders' | 'deliveries' | 'invoices';

const KIND_ICONS = { quotations: FilePen, orders: ClipboardList, deliveries: Truck, invoices: Receipt } as const;

export function DocumentKindIcon({ kind }: { kind: DocumentKind }) {
  const Icon = KIND_ICONS[kind];
  return <Icon className="commercial-document-icon" size={22} aria-hidden="true" />;
}

export function FormSection({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <section className="ux-form-section">
      <h3>{title}</h3>
      <div className="ux-form-grid">{children}</div>
    </section>
  );
}

export function DetailSection({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <section className="ux-detail-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

export function FormActions({ busy = false, disabled = false, cancel }: { busy?: boolean; disabled?: boolean; cancel: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="ux-form-actions">
      <UxButton disabled={busy} onClick={cancel}>
        {t('cancel')}
      </UxButton>
      <UxButton type="submit" variant="primary" busy={busy} disabled={disabled}>
        {busy ? t('uxSaving') : t('save')}
      </UxButton>
    </div>
  );
}

const MAJOR_MEMBERS = new Set(['total_cents', 'balance_cents']);

export interface FinancialSummaryProps {
  value: Readonly<Record<string, unknown>>;
  rows: readonly (readonly [labelKey: string, member: string])[];
  title?: string;
}

export function FinancialSummary({ value, rows, title }: FinancialSummaryProps) {
  const { t, language } = useTranslation();
  const headingId = useId();
  return (
    <section className="ux-financial-summary" aria-labelledby={headingId}>
      <h3 id={headingId}>{title ?? t('formFinancialSummary')}</h3>
      <dl>
        {rows.map(([labelKey, member]) => {
          const amount = value[member];
          return (
            <div key={`${labelKey}:${member}`} className={MAJOR_MEMBERS.has(member) ? 'ux-financial-row ux-financial-major' : 'ux-financial-row'}>
              <dt>{t(labelKey)}</dt>
              <dd>
                <Identifier>{amount === undefined || amount === null ? '—' : format_money(amount, language)}</Identifier>
              </dd>
            </div>
          );
        })}
      </dl>
    </section>
  );
}

export interface SearchableSelectOption {
  value: string;
  label: string;
}

export interface SearchableSelectProps {
  id?: string;
  label: string;
  value: string;
  options: readonly SearchableSelectOption[];
  onChange: (value: string) => void;
  required?: boolean;
  disabled?: boolean;
  error?: ReactNode;
  compactLabel?: boolean;
}

export function SearchableSelect({ id, label, value, options, onChange, required, disabled, error, compactLabel = false }: SearchableSelectProps) {
  const { t } = useTranslation();
  const generated = useId();
  const fieldId = id ?? generated;
  const searchId = `${fieldId}-search`;
  const [search, setSearch] = useState('');
  const needle = search.toLocaleLowerCase();
  const matches = (option: SearchableSelectOption) => option.label.toLocaleLowerCase().includes(needle);
  // The current choice never leaves the list, even when the search no longer matches it.
  const shown = options.filter((option) => option.value === value || matches(option));
  const anyMatch = options.some(matches);
  const searchLabel = t('formSearchChoice', { label });
  // A closed list shows its choice cut at its own width (a client's full name, an item's reference,
  // name and price in a narrow line): the whole choice is written out under it, wrapping between
  // words, and stays a tooltip on the list and on each option.
  const chosen = options.find((option) => option.value === value)?.label;
  return (
    <div className="ux-search-choice" data-compact-label={compactLabel ? '' : undefined}>
      <label className="ux-helper" htmlFor={searchId}>
        {compactLabel ? label : searchLabel}
      </label>
      <input
        id={searchId}
        type="search"
        aria-label={searchLabel}
        placeholder={compactLabel ? t('search') : undefined}
        disabled={disabled}
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      <FormField id={fieldId} label={label} required={required} error={error}>
        <select name={fieldId} disabled={disabled} value={value} title={chosen} onChange={(event) => onChange(event.target.value)}>
          <option value="">—</option>
          {shown.map((option) => (
            <option key={option.value} value={option.value} title={option.label}>
              {option.label}
            </option>
          ))}
        </select>
      </FormField>
      {chosen ? (
        <p className="ux-search-choice-chosen" data-choice={value} dir="auto">
          {chosen}
        </p>
      ) : null}
      {anyMatch ? null : (
        <p className="ux-helper ux-search-choice-empty" role="status">
          {t('formNoChoiceResult')}
        </p>
      )}
    </div>
  );
}

export interface CreationEditorHeaderProps {
  kind: DocumentKind;
  title: ReactNode;
  description?: ReactNode;
  cancelLabel: ReactNode;
  busy?: boolean;
  onCancel: () => void;
  buttonRef?: Ref<HTMLButtonElement>;
}

export function CreationEditorHeader({ kind, title, description, cancelLabel, busy = false, onCancel, buttonRef }: CreationEditorHeaderProps) {
  return (
    <header className="creation-editor-header">
      <div>
        <h1>
          <DocumentKindIcon kind={kind} />
          {title}
        </h1>
        <p>{description}</p>
      </div>
      <UxButton disabled={busy} buttonRef={buttonRef} onClick={onCancel}>
        {cancelLabel}
      </UxButton>
    </header>
  );
}

export interface CreationSectionProps {
  creation: boolean;
  title: string;
  count?: ReactNode;
  layout?: string;
  children?: ReactNode;
}

export function CreationSection({ creation, title, count, layout = 'block', children }: CreationSectionProps) {
  const headingId = useId();
  const hasCount = count !== undefined && count !== null && count !== '';
  if (!creation) {
    return (
      <FormSection title={title}>
        {hasCount ? <p>{count}</p> : null}
        {children}
      </FormSection>
    );
  }
  return (
    <section className="creation-editor-section" aria-labelledby={headingId}>
      <div className="creation-section-heading">
        <h2 id={headingId}>{title}</h2>
        {hasCount ? <span className="creation-line-count">{count}</span> : null}
      </div>
      <div className={`creation-section-${layout}`}>{children}</div>
    </section>
  );
}

export interface RowActionsProps {
  label: string;
  open?: () => void;
  items?: readonly OverflowMenuItem[];
}

export function RowActions({ label, open, items = [] }: RowActionsProps) {
  const { t } = useTranslation();
  return (
    <div className="ux-row-actions">
      {open ? <UxButton onClick={open}>{t('openRow')}</UxButton> : null}
      {items.length > 0 ? <OverflowMenu label={t('listActionsFor', { name: label })} items={items} /> : null}
    </div>
  );
}

export interface EmptyListProps {
  module: string;
  filtered: boolean;
  reset?: () => void;
  create?: () => void;
  label?: string;
  description?: ReactNode;
}

export function EmptyList({ module, filtered, reset, create, label, description }: EmptyListProps) {
  const { t } = useTranslation();
  let action: ReactNode = null;
  if (filtered && reset) action = <UxButton onClick={reset}>{t('resetFilters')}</UxButton>;
  else if (!filtered && create)
    action = (
      <UxButton variant="primary" onClick={create}>
        {label ?? t('create')}
      </UxButton>
    );
  return (
    <EmptyState
      filtered={filtered}
      title={t(filtered ? `listNoResults_${module}` : `listEmpty_${module}`)}
      description={description}
      action={action}
    />
  );
}

export interface TableColumn {
  key: string;
  label: ReactNode;
  className?: string;
}

export function TableHead({ columns }: { columns: readonly TableColumn[] }) {
  return (
    <thead>
      <tr>
        {columns.map((column) => (
          <th key={column.key} scope="col" className={column.className}>
            {column.label}
          </th>
        ))}
      </tr>
    </thead>
  );
}
