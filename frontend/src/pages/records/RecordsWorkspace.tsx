import { PagePlaceholder } from '../PagePlaceholder';
import type { WorkspaceProps } from '../types';

export function RecordsWorkspace({ page }: WorkspaceProps) {
  return <PagePlaceholder page={page} />;
}
