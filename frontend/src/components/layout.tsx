import type { ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { UxButton } from './UxButton';

export interface PageHeaderProps {
  title: ReactNode;
  subtitle?: ReactNode;
  secondary?: ReactNode;
  primary?: ReactNode;
  overflow?: ReactNode;
}

export function PageHeader({ title, subtitle, secondary, primary, overflow }: PageHeaderProps) {
  return (
    <header className="ux-page-header">
      <div className="ux-page-heading">
        <h1>{title}</h1>
        {subtitle ? <p>{subtitle}</p> : null}
      </div>
      <div className="ux-actions">
        {secondary}
        {primary}
        {overflow}
      </div>
    </header>
  );
}

export interface FilterToolbarProps {
  children?: ReactNode;
  reset?: () => void;
  information?: ReactNode;
}

export function FilterToolbar({ children, reset, information }: FilterToolbarProps) {
  const { t } = useTranslation();
  return (
    <section className="ux-filter-toolbar" aria-label={t('uxFilters')}>
      <div className="ux-filter-controls">
        {children}
        {reset ? (
          <UxButton variant="ghost" onClick={reset}>
            {t('resetFilters')}
          </UxButton>
        ) : null}
      </div>
      {information ? (
        <p role="status" className="ux-helper">
          {information}
        </p>
      ) : null}
    </section>
  );
}

export function DataTable({ children, label }: { children?: ReactNode; label: string }) {
  return (
    <div className="ux-table-wrap" role="region" aria-label={label} tabIndex={0}>
      <table className="ux-table">{children}</table>
    </div>
  );
}

export type StatusDomain = 'document' | 'activity' | 'payment' | 'due';
export type StatusTone = 'neutral' | 'positive' | 'warning' | 'danger';

export function StatusBadge({ label, domain, tone = 'neutral' }: { label: ReactNode; domain: StatusDomain; tone?: StatusTone }) {
  return (
    <span className={`ux-badge ux-badge-${tone}`} data-status-domain={domain}>
      {label}
    </span>
  );
}
