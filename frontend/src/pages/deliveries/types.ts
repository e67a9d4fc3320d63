import type { DirtyProps } from '../../lib';

export interface DeliveriesWorkspaceProps extends DirtyProps {
  initialId: string | null;
  initialOrderId: string | null;
}
