// The orders page: the list, one order's detail, or the editor. The root mounts a fresh instance
// each time the page is opened, so nothing of an earlier visit survives.
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { use_shell } from '../../lib';
import type { OrderDetail } from './api';
import { OrderDetailPanel } from './OrderDetailPanel';
import { OrderEditor } from './OrderEditor';
import { INITIAL_FILTERS, OrderList, type ListFilters } from './OrderList';
import type { OrdersWorkspaceProps } from './types';
import './orders.css';

type Mode = { kind: 'list'; focus: string | null } | { kind: 'detail'; id: string } | { kind: 'editor'; existing?: OrderDetail };

export function OrdersWorkspace({ dirty, initialId, renderDeliveryProgress }: OrdersWorkspaceProps) {
  const { t } = useTranslation();
  const { can } = use_shell();
  const [mode, set_mode] = useState<Mode>(initialId ? { kind: 'detail', id: initialId } : { kind: 'list', focus: null });
  const [filters, set_filters] = useState<ListFilters>(INITIAL_FILTERS);
  const create_ref = useRef<HTMLButtonElement>(null);
  const focus_create = useRef(false);

  useEffect(() => {
    if (mode.kind === 'list' && focus_create.current) {
      focus_create.current = false;
      create_ref.current?.focus();
    }
  }, [mode]);

  if (!can('orders.view')) return <p className="permission-denied">{t('permissionDenied')}</p>;

  return (
    <div className="orders-workspace">
      {mode.kind === 'list' ? (
        <OrderList
          filters={filters}
          onFilters={set_filters}
          focusId={mode.focus}
          createRef={create_ref}
          onOpen={(id) => set_mode({ kind: 'detail', id })}
          onCreate={() => set_mode({ kind: 'editor' })}
        />
      ) : mode.kind === 'detail' ? (
        <OrderDetailPanel
          id={mode.id}
          onBack={() => set_mode({ kind: 'list', focus: mode.id })}
          onEdit={(existing) => set_mode({ kind: 'editor', existing })}
          renderDeliveryProgress={renderDeliveryProgress}
        />
      ) : (
        <OrderEditor
          existing={mode.existing}
          dirty={dirty}
          onSaved={(id) => set_mode({ kind: 'detail', id })}
          onCancel={() => {
            focus_create.current = true;
            set_mode({ kind: 'list', focus: null });
          }}
        />
      )}
    </div>
  );
}
