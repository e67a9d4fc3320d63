import type { DirtyProps, PageKey } from '../../lib';

export interface RecordsWorkspaceProps extends DirtyProps {
  page: PageKey;
  initialCreate: boolean;
}
