import { PagePlaceholder } from '../PagePlaceholder';
import type { DirtyProps } from '../types';

export function DashboardPage(_props: DirtyProps) {
  return <PagePlaceholder page="dashboard" />;
}
