import type { ReactNode } from 'react';
import type { DirtyProps, DirtySetter } from '../../lib';

// The invoice opened from a list, drawn by the commercial screens: the root hands it in, since one
// area never imports another. `dirty` tells whether it holds unsaved changes.
export type RenderInvoice = (invoiceId: string, dirty: DirtySetter) => ReactNode;

export interface DashboardPageProps extends DirtyProps {
  renderInvoice?: RenderInvoice;
}

export interface DashboardWidgetsProps extends DirtyProps {
  renderInvoice?: RenderInvoice;
}
