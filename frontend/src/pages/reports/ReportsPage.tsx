import { PagePlaceholder } from '../PagePlaceholder';

export function ReportsPage() {
  return <PagePlaceholder page="reports" />;
}
