import type { ReactNode } from 'react';
import type { DirtyProps } from '../../lib';

export interface OrdersWorkspaceProps extends DirtyProps {
  initialId: string | null;
  // The delivery progress of an order, drawn by the delivery screens; the root passes it in, since
  // one area never imports another. `reloadKey` changes whenever the order was reloaded.
  renderDeliveryProgress?: (orderId: string, reloadKey: number) => ReactNode;
}

export type Route = 'order' | 'invoice' | null;

export interface QuotationConversionPanelProps {
  quotationId: string;
  status: string;
  onRoute?: (route: Route) => void;
}
