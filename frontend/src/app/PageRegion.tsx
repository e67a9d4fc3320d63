import type { ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { page_permissions, shell_shows_header, type PageKey } from '../lib/navigation';
import type { DirtySetter } from '../lib/page_props';
import type { Theme } from '../lib/theme';
import { BackupPage } from '../pages/backup/BackupPage';
import { CommercialWorkspace } from '../pages/commercial/CommercialWorkspace';
import { PaymentsPage } from '../pages/commercial/PaymentsPage';
import { ReceivablesPage } from '../pages/commercial/ReceivablesPage';
import { CompanyPage } from '../pages/company/CompanyPage';
import { DashboardPage } from '../pages/dashboard/DashboardPage';
import { DeliveriesWorkspace } from '../pages/deliveries/DeliveriesWorkspace';
import type { DeliveryInvoicing } from '../pages/deliveries/types';
import { DeliveryInvoicePanel } from '../pages/delivery_invoices/DeliveryInvoicePanel';
import { OrderDeliveryProgress } from '../pages/deliveries/OrderDeliveryProgress';
import { OrdersWorkspace } from '../pages/orders/OrdersWorkspace';
import { QuotationConversionPanel } from '../pages/orders/QuotationConversionPanel';
import { RecordsWorkspace } from '../pages/records/RecordsWorkspace';
import { ClientActivityPanel } from '../pages/reports/ClientActivityPanel';
import { ReportsPage } from '../pages/reports/ReportsPage';
import { SettingsPage } from '../pages/settings/SettingsPage';

export type DeliveryTarget = { id: string } | { orderId: string } | null;

export interface PageRegionProps {
  page: PageKey;
  can: (permission: string) => boolean;
  dirty: DirtySetter;
  quickCreate: boolean;
  orderTarget: string | null;
  deliveryTarget: DeliveryTarget;
  documentTarget: string | null;
  ordersKey: number;
  deliveriesKey: number;
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

// A client's profile shows its commercial activity, drawn by the reports area.
function client_activity(clientId: string): ReactNode {
  return <ClientActivityPanel clientId={clientId} />;
}

// An invoice made from delivery notes shows, in its document view, the batch it came from.
function delivery_invoice(invoiceId: string, onChanged: () => void): ReactNode {
  return <DeliveryInvoicePanel invoiceId={invoiceId} onChanged={onChanged} />;
}

// Invoicing from delivery notes, drawn by its own area on the delivery pages: a launcher over the
// list, and a confirmed note's card with that note ticked.
const delivery_invoicing: DeliveryInvoicing = {
  launcher: (dirty) => <DeliveryInvoicePanel dirty={dirty} />,
  note: (orderId, deliveryId, dirty, onChanged) => (
    <DeliveryInvoicePanel orderId={orderId} deliveryId={deliveryId} dirty={dirty} onChanged={onChanged} />
  ),
};

// An invoice opened from a dashboard list, shown in place by the commercial screens.
function dashboard_invoice(invoiceId: string, dirty: DirtySetter): ReactNode {
  return (
    <CommercialWorkspace page="invoices" dirty={dirty} initialCreate={false} initialId={invoiceId} embedded renderDeliveryInvoice={delivery_invoice} />
  );
}

// The order detail shows where its deliveries stand, with the notes drawn on it.
function order_delivery_progress(orderId: string, reloadKey: number): ReactNode {
  return <OrderDeliveryProgress orderId={orderId} reloadKey={reloadKey} history />;
}

function page_component(props: PageRegionProps): ReactNode {
  const { page, dirty, quickCreate: initialCreate } = props;
  switch (page) {
    case 'dashboard':
      return <DashboardPage dirty={dirty} renderInvoice={dashboard_invoice} />;
    case 'clients':
      return <RecordsWorkspace page={page} dirty={dirty} initialCreate={initialCreate} clientActivity={client_activity} />;
    case 'catalog':
    case 'users':
    case 'roles':
      return <RecordsWorkspace page={page} dirty={dirty} initialCreate={initialCreate} />;
    case 'quotations':
      return (
        <CommercialWorkspace
          page={page}
          dirty={dirty}
          initialCreate={initialCreate}
          initialId={props.documentTarget}
          renderQuotationConversion={(quotationId, status, onRoute) => (
            <QuotationConversionPanel quotationId={quotationId} status={status} onRoute={onRoute} />
          )}
        />
      );
    case 'credits':
      return <CommercialWorkspace page={page} dirty={dirty} initialCreate={initialCreate} initialId={props.documentTarget} />;
    case 'invoices':
      return (
        <CommercialWorkspace
          page={page}
          dirty={dirty}
          initialCreate={initialCreate}
          initialId={props.documentTarget}
          renderDeliveryInvoice={delivery_invoice}
        />
      );
    case 'orders':
      return (
        <OrdersWorkspace
          key={`${props.ordersKey}:${props.orderTarget ?? ''}`}
          dirty={dirty}
          initialId={props.orderTarget}
          renderDeliveryProgress={order_delivery_progress}
        />
      );
    case 'deliveries': {
      const target = props.deliveryTarget;
      return (
        <DeliveriesWorkspace
          key={props.deliveriesKey}
          dirty={dirty}
          initialId={target && 'id' in target ? target.id : null}
          initialOrderId={target && 'orderId' in target ? target.orderId : null}
          invoicing={delivery_invoicing}
        />
      );
    }
    case 'payments':
      return <PaymentsPage dirty={dirty} initialCreate={initialCreate} />;
    case 'receivables':
      return <ReceivablesPage reports={false} />;
    case 'reports':
      return <ReportsPage />;
    case 'company':
      return <CompanyPage dirty={dirty} />;
    case 'settings':
      return <SettingsPage theme={props.theme} setTheme={props.setTheme} dirty={dirty} />;
    case 'backup':
      return <BackupPage />;
  }
}

// One page at a time; the root keys this region by page and visit, so nothing of one page survives
// into the next, and choosing the page again starts it on its list.
export function PageRegion(props: PageRegionProps) {
  const { t } = useTranslation();
  const { page, can } = props;
  return (
    <div className="page-content" data-current-page={page}>
      {shell_shows_header(page, can) ? (
        <div className="page-header">
          <div>
            <h1>{t(page)}</h1>
            <p>{t(`subtitle_${page}`)}</p>
          </div>
        </div>
      ) : null}
      {can(page_permissions[page]) ? page_component(props) : <p className="permission-denied">{t('permissionDenied')}</p>}
    </div>
  );
}
