// Invoices by their money state. A report reader without the invoices permission gets the same
// rows through "reports"; opening an invoice needs the invoices permission.
import { useState } from 'react';
import { PageHeader, UxButton } from '../../components';
import { useTranslation } from '../../i18n';
import { use_shell } from '../../lib';
import { OPERATIONS } from './api';
import { CommercialWorkspace } from './CommercialWorkspace';
import { InvoiceIndex } from './InvoiceIndex';
import type { ReceivablesPageProps } from './types';

export function ReceivablesPage({ reports }: ReceivablesPageProps) {
  const { t } = useTranslation();
  const { can } = use_shell();
  const [opened, set_opened] = useState<string | null>(null);
  const through_reports = reports || !can('invoices.view');
  if (opened !== null) {
    return (
      <section className="commercial-receivables-invoice">
        <UxButton onClick={() => set_opened(null)}>{t('back')}</UxButton>
        <CommercialWorkspace page="invoices" dirty={() => {}} initialCreate={false} initialId={opened} embedded />
      </section>
    );
  }
  return (
    <section className="commercial-receivables">
      <PageHeader title={t('receivables')} subtitle={t('receivablesSubtitle')} />
      <InvoiceIndex
        mode="receivables"
        operation={through_reports ? OPERATIONS.reports : OPERATIONS.receivables}
        onOpen={can('invoices.view') ? (id) => set_opened(id) : undefined}
      />
    </section>
  );
}
