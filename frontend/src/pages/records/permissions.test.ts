import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n';
import { codes_by_group, permission_count, permission_label, read_permissions, toggle_permission } from './permissions';

interface Case {
  why: string;
  list: string[];
  code: string;
  checked: boolean;
  expected: string[];
}

const CASES: Case[] = [
  // The back end refuses invoice editing without the invoice view and the client view.
  { why: 'invoice editing brings both views', list: [], code: 'invoices.manage', checked: true, expected: ['invoices.manage', 'invoices.view', 'clients.view'] },
  // Credit-note editing needs its own view and the invoice view.
  { why: 'credit editing brings its view and the invoice view', list: [], code: 'credits.manage', checked: true, expected: ['credits.manage', 'credits.view', 'invoices.view'] },
  // Orders follow the same rule as every other area.
  { why: 'order drafts bring the order view', list: [], code: 'orders.manage', checked: true, expected: ['orders.manage', 'orders.view'] },
  { why: 'order confirmation brings the order view', list: ['orders.view'], code: 'orders.confirm', checked: true, expected: ['orders.view', 'orders.confirm'] },
  // A right of an area without a view of its own needs nothing.
  { why: 'export stands alone', list: [], code: 'documents.export', checked: true, expected: ['documents.export'] },
  { why: 'a code already held is not added twice', list: ['clients.view'], code: 'quotations.manage', checked: true, expected: ['clients.view', 'quotations.manage', 'quotations.view'] },
  // Unchecking a view takes away everything that needs it, in this area and in others.
  {
    why: 'unchecking the client view removes client, quotation and invoice editing',
    list: ['clients.view', 'clients.manage', 'invoices.view', 'invoices.manage', 'quotations.view', 'quotations.manage'],
    code: 'clients.view',
    checked: false,
    expected: ['invoices.view', 'quotations.view'],
  },
  {
    why: 'unchecking the invoice view removes invoice rights and, through them, credit editing',
    list: ['clients.view', 'invoices.view', 'invoices.manage', 'invoices.validate', 'credits.view', 'credits.manage'],
    code: 'invoices.view',
    checked: false,
    expected: ['clients.view', 'credits.view'],
  },
  // Codes the picker does not offer go too when they lose their view.
  { why: 'hidden order rights follow their view', list: ['orders.view', 'orders.cancel', 'dashboard.view'], code: 'orders.view', checked: false, expected: ['dashboard.view'] },
  { why: 'unchecking a right needed by nothing removes only it', list: ['invoices.view', 'invoices.manage', 'clients.view'], code: 'invoices.manage', checked: false, expected: ['invoices.view', 'clients.view'] },
];

describe('toggle_permission', () => {
  it.each(CASES)('$why', ({ list, code, checked, expected }) => {
    expect(toggle_permission(list, code, checked)).toEqual(expected);
  });
});

describe('permission labels and groups', () => {
  it('builds labels from the page title and the right, with the fixed texts where they exist', () => {
    const t = (key: string) => translate(key);
    expect(permission_label('clients.view', t)).toBe('Clients — Détail');
    expect(permission_label('quotations.validate', t)).toBe('Devis — Valider');
    expect(permission_label('payments.manage', t)).toBe('Paiements — Modifier');
    expect(permission_label('orders.manage', t)).toBe('Gérer les brouillons BC');
    expect(permission_label('audit.view', t)).toBe('Consulter l’historique d’audit');
  });

  it('shows the groups in their order, each code under its area', () => {
    const groups = codes_by_group();
    expect(groups.map(([group]) => group)).toEqual(['general', 'sales', 'collections', 'analysis', 'admin']);
    expect(groups.find(([group]) => group === 'analysis')?.[1]).toEqual(['reports.view', 'audit.view']);
    expect(groups.find(([group]) => group === 'sales')?.[1]).toContain('documents.export');
    expect(groups.flatMap(([, codes]) => codes)).toHaveLength(26);
  });

  it('reads a stored list from its text and counts it, 0 when it does not read', () => {
    expect(read_permissions('["a","b",3]')).toEqual(['a', 'b']);
    expect(read_permissions('not json')).toEqual([]);
    expect(permission_count('["a","a"]')).toBe(2);
    expect(permission_count('{"a":1}')).toBe(0);
    expect(permission_count(null)).toBe(0);
  });
});
