import type { DirtyProps, PageKey } from '../../lib';

export interface CommercialWorkspaceProps extends DirtyProps {
  page: PageKey;
  initialCreate: boolean;
  initialId?: string | null;
  // Shown inside another page (receivables): that page draws its own heading.
  embedded?: boolean;
}
export interface PaymentsPageProps extends DirtyProps {
  initialCreate: boolean;
}
export interface ReceivablesPageProps {
  reports: boolean;
}
