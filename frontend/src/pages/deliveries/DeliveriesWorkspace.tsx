import { PagePlaceholder } from '../PagePlaceholder';
import type { DeliveriesWorkspaceProps } from '../types';

export function DeliveriesWorkspace(_props: DeliveriesWorkspaceProps) {
  return <PagePlaceholder page="deliveries" />;
}
