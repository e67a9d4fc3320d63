import { PagePlaceholder } from '../../lib';
import type { OrdersWorkspaceProps } from './types';

export function OrdersWorkspace(_props: OrdersWorkspaceProps) {
  return <PagePlaceholder page="orders" />;
}
