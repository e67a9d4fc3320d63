import { PagePlaceholder } from '../PagePlaceholder';
import type { DirtyProps } from '../types';

export function CompanyPage(_props: DirtyProps) {
  return <PagePlaceholder page="company" />;
}
