import { createContext, useContext } from 'react';
import { request_operation, type Args } from '../bridge';
import type { ToastTone } from './notifications';
import type { PageKey } from './navigation';

export interface ShellContextValue {
  run: <T = unknown>(operation: string, args?: Args) => Promise<T>;
  can: (permission: string) => boolean;
  notify: (text: string, tone?: ToastTone, scope?: string) => void;
  logout: () => void;
  quick: (page: PageKey) => void;
  openOrder: (id: string) => void;
  openDelivery: (id: string) => void;
  createDelivery: (orderId: string) => void;
  openInvoice: (id: string) => void;
  dataFailed: boolean;
  retryData: () => void;
}

const nothing = () => {};

// What a component sees outside the root (tests, the gallery).
export const default_shell_context: ShellContextValue = {
  run: (operation, args) => request_operation(operation, args ?? {}),
  can: () => false,
  notify: nothing,
  logout: nothing,
  quick: nothing,
  openOrder: nothing,
  openDelivery: nothing,
  createDelivery: nothing,
  openInvoice: nothing,
  dataFailed: false,
  retryData: nothing,
};

export const ShellContext = createContext<ShellContextValue>(default_shell_context);

export function use_shell(): ShellContextValue {
  return useContext(ShellContext);
}
