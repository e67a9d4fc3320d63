import type { DirtyProps, PageKey } from '../../lib';

export interface CommercialWorkspaceProps extends DirtyProps {
  page: PageKey;
  initialCreate: boolean;
  initialId?: string | null;
}
export interface PaymentsPageProps extends DirtyProps {
  initialCreate: boolean;
}
export interface ReceivablesPageProps {
  reports: boolean;
}
