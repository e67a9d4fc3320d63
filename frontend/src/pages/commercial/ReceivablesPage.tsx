import { PagePlaceholder } from '../../lib';
import type { ReceivablesPageProps } from './types';

export function ReceivablesPage(_props: ReceivablesPageProps) {
  return <PagePlaceholder page="receivables" />;
}
