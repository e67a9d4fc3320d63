import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { OrderDeliveryProgress } from '../pages/deliveries/OrderDeliveryProgress';
import { PageRegion } from './PageRegion';

const seen: { props: Record<string, unknown> | null } = { props: null };

vi.mock('../pages/orders/OrdersWorkspace', () => ({
  OrdersWorkspace: (props: Record<string, unknown>) => {
    seen.props = props;
    return null;
  },
}));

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
});
