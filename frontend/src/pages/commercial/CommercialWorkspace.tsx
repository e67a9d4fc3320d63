import { PagePlaceholder } from '../../lib';
import type { CommercialWorkspaceProps } from './types';

export function CommercialWorkspace({ page }: CommercialWorkspaceProps) {
  return <PagePlaceholder page={page} />;
}
