import type { TranslateFn } from '../../i18n';

// Every permission name the back end knows, and the codes a custom role can be given here, in the
// order the picker shows them. The delivery rights and orders.cancel are not offered.
export const ALL_PERMISSIONS: readonly string[] = [
  'deliveries.invoice',
  'deliveries.view',
  'deliveries.manage',
  'deliveries.confirm',
  'deliveries.reverse',
  'orders.cancel',
  'orders.view',
  'orders.manage',
  'orders.confirm',
  'dashboard.view',
  'clients.view',
  'clients.manage',
  'catalog.view',
  'catalog.manage',
  'quotations.view',
  'quotations.manage',
  'quotations.validate',
  'invoices.view',
  'invoices.manage',
  'invoices.validate',
  'credits.view',
  'credits.manage',
  'payments.view',
  'payments.manage',
  'reports.view',
  'documents.export',
  'users.manage',
  'roles.manage',
  'company.manage',
  'settings.manage',
  'backup.manage',
  'audit.view',
];

export const PERMISSION_CODES: readonly string[] = [
  'dashboard.view',
  'clients.view',
  'clients.manage',
  'catalog.view',
  'catalog.manage',
  'orders.view',
  'orders.manage',
  'orders.confirm',
  'quotations.view',
  'quotations.manage',
  'quotations.validate',
  'invoices.view',
  'invoices.manage',
  'invoices.validate',
  'credits.view',
  'credits.manage',
  'payments.view',
  'payments.manage',
  'reports.view',
  'documents.export',
  'users.manage',
  'roles.manage',
  'company.manage',
  'settings.manage',
  'backup.manage',
  'audit.view',
];

export const PERMISSION_GROUPS = ['general', 'sales', 'collections', 'analysis', 'admin'] as const;
export type PermissionGroup = (typeof PERMISSION_GROUPS)[number];

export const GROUP_LABEL_KEYS: Readonly<Record<PermissionGroup, string>> = {
  general: 'permissionGeneral',
  sales: 'permissionSales',
  collections: 'permissionCollections',
  analysis: 'permissionAnalysis',
  admin: 'permissionAdmin',
};

function area_of(code: string): string {
  const dot = code.indexOf('.');
  return dot < 0 ? code : code.slice(0, dot);
}

const SALES_AREAS = new Set(['clients', 'catalog', 'orders', 'deliveries', 'quotations', 'invoices', 'credits', 'documents']);

export function permission_group_of(code: string): PermissionGroup {
  const area = area_of(code);
  if (SALES_AREAS.has(area)) return 'sales';
  if (area === 'payments') return 'collections';
  if (area === 'reports' || area === 'audit') return 'analysis';
  if (area === 'dashboard') return 'general';
  return 'admin';
}

// Rights whose label is a text of its own rather than page title and right.
const FIXED_LABEL_KEYS: Readonly<Record<string, string>> = {
  'orders.manage': 'ordersPermissionManage',
  'orders.confirm': 'ordersPermissionConfirm',
  'documents.export': 'exportPermission',
  'audit.view': 'auditPermission',
};

export function permission_label(code: string, t: TranslateFn): string {
  const fixed = FIXED_LABEL_KEYS[code];
  if (fixed) return t(fixed);
  const right = code.slice(code.indexOf('.') + 1);
  const right_key = right === 'view' ? 'detail' : right === 'validate' ? 'validate' : 'edit';
  return `${t(area_of(code))} — ${t(right_key)}`;
}

// The companions the back end requires of a role's list: a right of an area that has a ".view" right
// needs that view; quotation and invoice editing need the client view; credit-note editing needs the
// invoice view.
export function required_by(code: string): string[] {
  const needed: string[] = [];
  const view = `${area_of(code)}.view`;
  if (view !== code && ALL_PERMISSIONS.includes(view)) needed.push(view);
  if (code === 'invoices.manage' || code === 'quotations.manage') needed.push('clients.view');
  if (code === 'credits.manage') needed.push('invoices.view');
  return needed;
}

function with_companions(code: string, into: string[]): void {
  if (into.includes(code)) return;
  into.push(code);
  for (const needed of required_by(code)) with_companions(needed, into);
}

// The role's list after one box changed. Checking adds the code and, transitively, what it needs;
// unchecking removes the code and, transitively, every code that needs it. Codes the picker does not
// offer stay where they are unless a removal reaches them.
export function toggle_permission(list: readonly string[], code: string, checked: boolean): string[] {
  if (checked) {
    const added: string[] = [];
    with_companions(code, added);
    return [...list, ...added.filter((c) => !list.includes(c))];
  }
  const removed = new Set<string>([code]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const c of list) {
      if (!removed.has(c) && required_by(c).some((needed) => removed.has(needed))) {
        removed.add(c);
        grew = true;
      }
    }
  }
  return list.filter((c) => !removed.has(c));
}

// A role's stored list: records.list hands it over as its JSON text; a form may already hold a list.
export function read_permissions(value: unknown): string[] {
  let list: unknown = value;
  if (typeof value === 'string') {
    try {
      list = JSON.parse(value);
    } catch {
      return [];
    }
  }
  return Array.isArray(list) ? list.filter((c): c is string => typeof c === 'string') : [];
}

// Number of permissions a role lists as stored; 0 when the text does not read as a list.
export function permission_count(value: unknown): number {
  if (typeof value !== 'string') return Array.isArray(value) ? value.length : 0;
  try {
    const list: unknown = JSON.parse(value);
    return Array.isArray(list) ? list.length : 0;
  } catch {
    return 0;
  }
}

export function codes_by_group(codes: readonly string[] = PERMISSION_CODES): [PermissionGroup, string[]][] {
  return PERMISSION_GROUPS.map((group) => [group, codes.filter((code) => permission_group_of(code) === group)] as [PermissionGroup, string[]]).filter(
    ([, list]) => list.length > 0,
  );
}
