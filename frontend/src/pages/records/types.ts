import type { ReactNode } from 'react';
import type { DirtyProps, PageKey } from '../../lib';

export interface RecordsWorkspaceProps extends DirtyProps {
  page: PageKey;
  initialCreate: boolean;
  // The commercial-activity panel of a client, drawn by another area; the composition root hands
  // it in so that this area never imports that one.
  clientActivity?: (clientId: string) => ReactNode;
}
