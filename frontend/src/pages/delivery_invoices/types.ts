import type { DirtySetter } from '../../lib';

export interface DeliveryInvoicePanelProps {
  // An invoice already made from delivery notes: the panel opens on it and cannot be closed.
  invoiceId?: string;
  // Only this order's notes are offered.
  orderId?: string;
  // Ticked from the start when it can be invoiced now.
  deliveryId?: string;
  // Tells the host whether choices not yet saved are on screen.
  dirty?: DirtySetter;
  // After every accepted write; the host reads its own record again.
  onChanged?: () => void;
}
