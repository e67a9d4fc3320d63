import { PagePlaceholder } from '../../lib';
import type { PaymentsPageProps } from './types';

export function PaymentsPage(_props: PaymentsPageProps) {
  return <PagePlaceholder page="payments" />;
}
