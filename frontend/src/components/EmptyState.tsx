import { Inbox, Search } from 'lucide-react';
import type { ReactNode } from 'react';

export interface EmptyStateProps {
  filtered?: boolean;
  title: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ filtered = false, title, description, action }: EmptyStateProps) {
  return (
    <div className="ux-empty">
      {filtered ? <Search size={28} aria-hidden="true" /> : <Inbox size={28} aria-hidden="true" />}
      <h2>{title}</h2>
      {description ? <p>{description}</p> : null}
      {action}
    </div>
  );
}
