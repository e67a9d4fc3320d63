import { useEffect, useRef, type ReactNode } from 'react';
import { format_count, format_list_date } from '../format';
import { useTranslation, type TranslateFn } from '../i18n';
import { FormField } from './FormField';
import { Identifier } from './Identifier';

export function DateText({ value }: { value: string }) {
  const { language } = useTranslation();
  return (
    <time dateTime={value}>
      <Identifier>{format_list_date(value, language)}</Identifier>
    </time>
  );
}

export interface SortControlProps {
  sort: string;
  label: string;
  descending: boolean;
  onSort: (key: string) => void;
  onDirection: (descending: boolean) => void;
  children?: ReactNode;
}

export function SortControl({ sort, label, descending, onSort, onDirection, children }: SortControlProps) {
  const { t } = useTranslation();
  return (
    <div className="doc-list-sort">
      <FormField label={label}>
        <select value={sort} onChange={(event) => onSort(event.target.value)}>
          {children}
        </select>
      </FormField>
      <FormField label={t('deliveryDirection')}>
        <select value={descending ? 'desc' : 'asc'} onChange={(event) => onDirection(event.target.value === 'desc')}>
          <option value="asc">{t('deliveryAsc')}</option>
          <option value="desc">{t('deliveryDesc')}</option>
        </select>
      </FormField>
    </div>
  );
}

export function ResultsToolbar({ total, children }: { total?: number | null; children?: ReactNode }) {
  const { t, language } = useTranslation();
  return (
    <div className="doc-list-results-toolbar">
      {total !== undefined && total !== null ? (
        <p aria-live="polite">{t('cxListResults', { number: format_count(total, language) })}</p>
      ) : (
        <span />
      )}
      {children}
    </div>
  );
}

const WORKFLOW_PANEL = '.delivery-invoice-workflow';

// When the embedded workflow panel closes, keyboard users would be left on the body: give focus back
// to the slot's first button (the one that opens the panel again).
export function BusinessActionSlot({ children }: { children?: ReactNode }) {
  const slotRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const slot = slotRef.current;
    if (!slot) return;
    let had_panel = slot.querySelector(WORKFLOW_PANEL) !== null;
    const observer = new MutationObserver(() => {
      const has_panel = slot.querySelector(WORKFLOW_PANEL) !== null;
      if (had_panel && !has_panel) {
        const active = document.activeElement;
        if (active === null || active === document.body || slot.contains(active)) {
          slot.querySelector<HTMLButtonElement>('button')?.focus();
        }
      }
      had_panel = has_panel;
    });
    observer.observe(slot, { childList: true });
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={slotRef} className="doc-list-business-action">
      {children}
    </div>
  );
}

// Heading of a result column, or undefined for the identifier columns that are never shown.
export function column_label(key: string, t: TranslateFn): string | undefined {
  switch (key) {
    case 'id':
    case 'client_id':
    case 'role_id':
      return undefined;
    case 'quantity_milli':
      return t('quantity');
    case 'days_overdue':
      return t('uxDaysOverdue');
    case 'due':
      return t('due_date');
    default:
      return t(key);
  }
}
