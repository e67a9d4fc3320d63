import { PagePlaceholder } from '../../lib';

export function BackupPage() {
  return <PagePlaceholder page="backup" />;
}
