import type { PageKey } from '../app/navigation';
import type { Theme } from '../app/types';

// What the root passes to each page component.
export type DirtySetter = (dirty: boolean) => void;

export interface DirtyProps {
  dirty: DirtySetter;
}
export interface WorkspaceProps extends DirtyProps {
  page: PageKey;
  initialCreate: boolean;
}
export interface CommercialWorkspaceProps extends WorkspaceProps {
  initialId?: string | null;
}
export interface OrdersWorkspaceProps extends DirtyProps {
  initialId: string | null;
}
export interface DeliveriesWorkspaceProps extends DirtyProps {
  initialId: string | null;
  initialOrderId: string | null;
}
export interface PaymentsPageProps extends DirtyProps {
  initialCreate: boolean;
}
export interface ReceivablesPageProps {
  reports: boolean;
}
export interface SettingsPageProps extends DirtyProps {
  theme: Theme;
  setTheme: (theme: Theme) => void;
}
