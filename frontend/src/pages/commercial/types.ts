import type { ReactNode } from 'react';
import type { DirtyProps, PageKey } from '../../lib';

// Where an accepted quotation may lead next; the order route is drawn by the order screens.
export type QuotationRoute = 'order' | 'invoice' | null;
export type RenderQuotationConversion = (quotationId: string, status: string, onRoute: (route: QuotationRoute) => void) => ReactNode;
// The panel of an invoice made from delivery notes, drawn by the invoicing area; `onChanged`
// reloads the document.
export type RenderDeliveryInvoice = (invoiceId: string, onChanged: () => void) => ReactNode;

export interface CommercialWorkspaceProps extends DirtyProps {
  page: PageKey;
  initialCreate: boolean;
  initialId?: string | null;
  // Shown inside another page (receivables): that page draws its own heading.
  embedded?: boolean;
  // The order route of a quotation, passed in by the root (one area never imports another).
  renderQuotationConversion?: RenderQuotationConversion;
  renderDeliveryInvoice?: RenderDeliveryInvoice;
}
export interface PaymentsPageProps extends DirtyProps {
  initialCreate: boolean;
}
export interface ReceivablesPageProps {
  reports: boolean;
}
