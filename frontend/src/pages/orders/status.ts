import type { StatusTone } from '../../components';
import type { OrderStatus } from './api';

export const STATUS_BADGE: Record<OrderStatus, { tone: StatusTone; label: string }> = {
  draft: { tone: 'neutral', label: 'ordersDraft' },
  confirmed: { tone: 'positive', label: 'ordersConfirmed' },
  closed: { tone: 'warning', label: 'ordersClosed' },
};
