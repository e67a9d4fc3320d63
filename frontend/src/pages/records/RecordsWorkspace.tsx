import { PagePlaceholder } from '../../lib';
import type { RecordsWorkspaceProps } from './types';

export function RecordsWorkspace({ page }: RecordsWorkspaceProps) {
  return <PagePlaceholder page={page} />;
}
