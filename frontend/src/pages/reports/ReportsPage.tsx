import { PagePlaceholder } from '../../lib';

export function ReportsPage() {
  return <PagePlaceholder page="reports" />;
}
