import {
  Building2,
  CalendarClock,
  ChartNoAxesCombined,
  ClipboardList,
  DatabaseBackup,
  FilePen,
  LayoutDashboard,
  Package,
  Receipt,
  Settings,
  Shield,
  Truck,
  Undo2,
  UserCog,
  Users,
  Wallet,
  type LucideIcon,
} from 'lucide-react';
import type { TranslateFn } from '../i18n';

// Page keys in navigation order.
export const PAGE_KEYS = [
  'dashboard',
  'clients',
  'catalog',
  'quotations',
  'orders',
  'deliveries',
  'invoices',
  'credits',
  'payments',
  'receivables',
  'reports',
  'company',
  'users',
  'roles',
  'settings',
  'backup',
] as const;

export type PageKey = (typeof PAGE_KEYS)[number];

export const GROUP_KEYS = ['general', 'sale', 'collections', 'analysis', 'admin'] as const;
export type GroupKey = (typeof GROUP_KEYS)[number];

// The permission that shows each page. Receivables follow the reports right, not an invoice right.
export const page_permissions: Readonly<Record<PageKey, string>> = {
  dashboard: 'dashboard.view',
  clients: 'clients.view',
  catalog: 'catalog.view',
  quotations: 'quotations.view',
  orders: 'orders.view',
  deliveries: 'deliveries.view',
  invoices: 'invoices.view',
  credits: 'credits.view',
  payments: 'payments.view',
  receivables: 'reports.view',
  reports: 'reports.view',
  company: 'company.manage',
  users: 'users.manage',
  roles: 'roles.manage',
  settings: 'settings.manage',
  backup: 'backup.manage',
};

export const page_icons: Readonly<Record<PageKey, LucideIcon>> = {
  dashboard: LayoutDashboard,
  clients: Users,
  catalog: Package,
  quotations: FilePen,
  orders: ClipboardList,
  deliveries: Truck,
  invoices: Receipt,
  credits: Undo2,
  payments: Wallet,
  receivables: CalendarClock,
  reports: ChartNoAxesCombined,
  company: Building2,
  users: UserCog,
  roles: Shield,
  settings: Settings,
  backup: DatabaseBackup,
};

export const navigation_groups: Readonly<Record<GroupKey, readonly PageKey[]>> = {
  general: ['dashboard'],
  sale: ['clients', 'catalog', 'quotations', 'orders', 'deliveries', 'invoices', 'credits'],
  collections: ['payments', 'receivables'],
  analysis: ['reports'],
  admin: ['company', 'users', 'roles', 'settings', 'backup'],
};

// The top bar's context label: fixed French words, the group's own translation in Arabic.
const french_context: Readonly<Record<GroupKey, string>> = {
  general: 'Général',
  sale: 'Ventes',
  collections: 'Encaissements',
  analysis: 'Analyse',
  admin: 'Administration',
};

export function is_page_key(value: unknown): value is PageKey {
  return typeof value === 'string' && (PAGE_KEYS as readonly string[]).includes(value);
}

// Pages whose screen brings its own header; the shell's header shows only on the others (and on
// invoices for a user who may not see them, who then reads the header and the refusal).
const OWN_HEADER: ReadonlySet<PageKey> = new Set<PageKey>([
  'clients',
  'catalog',
  'users',
  'roles',
  'orders',
  'deliveries',
  'quotations',
  'credits',
  'payments',
  'receivables',
  'reports',
]);

export function shell_shows_header(page: PageKey, can: (permission: string) => boolean): boolean {
  if (page === 'invoices') return !can('invoices.view');
  return !OWN_HEADER.has(page);
}

// The first page of the navigation order that the user may see; "dashboard" when none.
export function first_permitted_page(permissions: readonly string[]): PageKey {
  return PAGE_KEYS.find((page) => permissions.includes(page_permissions[page])) ?? 'dashboard';
}

export interface NavigationPage {
  page: PageKey;
  label: string;
  icon: LucideIcon;
}

export interface NavigationEntry {
  group: GroupKey;
  label: string;
  context: string;
  icon: LucideIcon;
  pages: NavigationPage[];
}

// Every group with its visible pages; the shell draws only the groups that have some. A group's
// icon is that of its first page, seen or not.
export function build_navigation(can: (permission: string) => boolean, t: TranslateFn, language: string): NavigationEntry[] {
  return GROUP_KEYS.map((group) => {
    const pages = navigation_groups[group];
    const first = pages[0] as PageKey;
    return {
      group,
      label: t(group),
      context: language === 'ar' ? t(group) : french_context[group],
      icon: page_icons[first],
      pages: pages.filter((page) => can(page_permissions[page])).map((page) => ({ page, label: t(page), icon: page_icons[page] })),
    };
  });
}
