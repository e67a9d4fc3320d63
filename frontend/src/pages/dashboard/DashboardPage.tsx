import { PagePlaceholder, type DirtyProps } from '../../lib';

export function DashboardPage(_props: DirtyProps) {
  return <PagePlaceholder page="dashboard" />;
}
