import { PagePlaceholder } from '../../lib';
import type { DeliveriesWorkspaceProps } from './types';

export function DeliveriesWorkspace(_props: DeliveriesWorkspaceProps) {
  return <PagePlaceholder page="deliveries" />;
}
