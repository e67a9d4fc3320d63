import { PagePlaceholder } from '../PagePlaceholder';
import type { OrdersWorkspaceProps } from '../types';

export function OrdersWorkspace(_props: OrdersWorkspaceProps) {
  return <PagePlaceholder page="orders" />;
}
