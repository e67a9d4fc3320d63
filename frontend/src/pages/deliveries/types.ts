import type { ReactNode } from 'react';
import type { DirtyProps } from '../../lib';

export interface DeliveriesWorkspaceProps extends DirtyProps {
  initialId: string | null;
  initialOrderId: string | null;
  // The print and PDF panel of one note (its id and number), composed by the root; none until the
  // document output is offered.
  renderOutput?: (id: string, number: string | null) => ReactNode;
}
