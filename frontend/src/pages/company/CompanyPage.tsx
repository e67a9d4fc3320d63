import { PagePlaceholder, type DirtyProps } from '../../lib';

export function CompanyPage(_props: DirtyProps) {
  return <PagePlaceholder page="company" />;
}
