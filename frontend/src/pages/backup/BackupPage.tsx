import { PagePlaceholder } from '../PagePlaceholder';

export function BackupPage() {
  return <PagePlaceholder page="backup" />;
}
