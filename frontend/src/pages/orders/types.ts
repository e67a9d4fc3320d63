import type { DirtyProps } from '../../lib';

export interface OrdersWorkspaceProps extends DirtyProps {
  initialId: string | null;
}
