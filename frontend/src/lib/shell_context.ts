import { createContext, useContext } from 'react';
import type { ToastTone } from './notifications';
import type { PageKey } from './navigation';
import { make_back_end, type OutputDocument, type Run, type SaveCsv } from './run';

// Where a link from one area to another leads: a page opened on its creation form, or one record
// of the area that owns it (a delivery may also be started for an order). A commercial document is
// shown under the page of its kind, whoever links to it.
export type OpenTarget =
  | { page: PageKey; create: true }
  | { page: 'orders'; id: string }
  | { page: 'deliveries'; id: string }
  | { page: 'deliveries'; orderId: string }
  | { page: 'quotations' | 'invoices' | 'credits'; id: string };

export interface ShellContextValue {
  // The back end, reached only through these three: each handles an ended session and a refusal
  // the same way (see make_back_end).
  run: Run;
  output_document: OutputDocument;
  save_csv: SaveCsv;
  can: (permission: string) => boolean;
  notify: (text: string, tone?: ToastTone, scope?: string) => void;
  logout: () => void;
  // Areas never import one another; every link between them passes here.
  open: (target: OpenTarget) => void;
  dataFailed: boolean;
  retryData: () => void;
}

const nothing = () => {};

// What a component sees outside the root (tests, the gallery).
export const default_shell_context: ShellContextValue = {
  ...make_back_end({ logout: nothing, notify: nothing }),
  can: () => false,
  notify: nothing,
  logout: nothing,
  open: nothing,
  dataFailed: false,
  retryData: nothing,
};

export const ShellContext = createContext<ShellContextValue>(default_shell_context);

export function use_shell(): ShellContextValue {
  return useContext(ShellContext);
}
