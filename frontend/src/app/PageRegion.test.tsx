import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { CommercialWorkspace } from '../pages/commercial/CommercialWorkspace';
import { OrderDeliveryProgress } from '../pages/deliveries/OrderDeliveryProgress';
import { ClientActivityPanel } from '../pages/reports/ClientActivityPanel';
import { PageRegion, type PageRegionProps } from './PageRegion';

const seen: { props: Record<string, unknown> | null } = { props: null };

vi.mock('../pages/orders/OrdersWorkspace', () => ({
  OrdersWorkspace: (props: Record<string, unknown>) => {
    seen.props = props;
    return null;
  },
}));
vi.mock('../pages/records/RecordsWorkspace', () => ({
  RecordsWorkspace: (props: Record<string, unknown>) => {
    seen.props = props;
    return null;
  },
}));
vi.mock('../pages/dashboard/DashboardPage', () => ({
  DashboardPage: (props: Record<string, unknown>) => {
    seen.props = props;
    return null;
  },
}));

const REGION: PageRegionProps = {
  page: 'dashboard',
  can: () => true,
  dirty: () => {},
  quickCreate: false,
  orderTarget: null,
  deliveryTarget: null,
  documentTarget: null,
  ordersKey: 0,
  deliveriesKey: 0,
  theme: 'light',
  setTheme: () => {},
};

describe('PageRegion', () => {
  it('gives the order screens the delivery progress of an order, with its notes', () => {
    render(
      <PageRegion
        page="orders"
        can={() => true}
        dirty={() => {}}
        quickCreate={false}
        orderTarget="o1"
        deliveryTarget={null}
        documentTarget={null}
        ordersKey={0}
        deliveriesKey={0}
        theme="light"
        setTheme={() => {}}
      />,
    );
    const progress = seen.props?.renderDeliveryProgress as (orderId: string, reloadKey: number) => ReactElement;
    const element = progress('o1', 3);
    expect(element.type).toBe(OrderDeliveryProgress);
    expect(element.props).toEqual({ orderId: 'o1', reloadKey: 3, history: true });
  });

  it('gives the client profile the activity panel of the reports area', () => {
    render(<PageRegion {...REGION} page="clients" />);
    const activity = seen.props?.clientActivity as (clientId: string) => ReactElement;
    const element = activity('c1');
    expect(element.type).toBe(ClientActivityPanel);
    expect(element.props).toEqual({ clientId: 'c1' });
  });

  it('gives the dashboard the invoice workspace, embedded, opened on the chosen invoice', () => {
    const dirty = () => {};
    render(<PageRegion {...REGION} page="dashboard" />);
    const invoice = seen.props?.renderInvoice as (id: string, dirty: (value: boolean) => void) => ReactElement;
    const element = invoice('i7', dirty);
    expect(element.type).toBe(CommercialWorkspace);
    expect(element.props).toMatchObject({ page: 'invoices', initialId: 'i7', embedded: true, dirty, initialCreate: false });
  });
});

