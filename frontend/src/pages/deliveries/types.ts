import type { ReactNode } from 'react';
import type { DirtyProps, DirtySetter } from '../../lib';

// Invoicing from delivery notes is drawn by its own area; the root passes it in, since one area
// never imports another.
export interface DeliveryInvoicing {
  // The launcher on the list page, for any order.
  launcher: (dirty: DirtySetter) => ReactNode;
  // The card of a confirmed note not yet claimed by an invoice; `onChanged` reloads the note.
  note: (orderId: string, deliveryId: string, dirty: DirtySetter, onChanged: () => void) => ReactNode;
}

export interface DeliveriesWorkspaceProps extends DirtyProps {
  initialId: string | null;
  initialOrderId: string | null;
  invoicing?: DeliveryInvoicing;
}
