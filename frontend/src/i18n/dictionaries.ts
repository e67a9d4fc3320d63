import type { Fragment } from './fragment';
import { cross_links } from './fragments/f01_cross_links';
import { creation_editors } from './fragments/f02_creation_editors';
import { delivery_invoices } from './fragments/f03_delivery_invoices';
import { orders } from './fragments/f04_orders';
import { deliveries } from './fragments/f05_deliveries';
import { administration } from './fragments/f06_administration';
import { reports } from './fragments/f07_reports';
import { forms } from './fragments/f08_forms';
import { shared_interface } from './fragments/f09_shared_interface';
import { list_states } from './fragments/f10_list_states';
import { frame_shell } from './fragments/f11_frame_shell';
import { result_columns } from './fragments/f12_result_columns';
import { payments_credits } from './fragments/f13_payments_credits';
import { base_vocabulary } from './fragments/f14_base_vocabulary';
import { document_output } from './fragments/f15_document_output';

export type Dictionary = Readonly<Record<string, string>>;

// Merge order matters: where a key occurs in several fragments, the one merged later wins
// (the base vocabulary, last, decides "error", "create", "unpaid" and the other shared words).
export const FRAGMENTS: readonly Fragment[] = [
  cross_links,
  creation_editors,
  delivery_invoices,
  orders,
  deliveries,
  administration,
  reports,
  forms,
  shared_interface,
  list_states,
  frame_shell,
  result_columns,
  payments_credits,
  document_output,
  base_vocabulary,
];

export function merge_fragments(fragments: readonly Fragment[], language: 'fr' | 'ar'): Dictionary {
  // No prototype: a back-end value such as "constructor" used as a key must not find anything.
  const merged: Record<string, string> = Object.create(null) as Record<string, string>;
  for (const fragment of fragments) Object.assign(merged, fragment[language]);
  return Object.freeze(merged);
}

export const dictionary_fr: Dictionary = merge_fragments(FRAGMENTS, 'fr');
export const dictionary_ar: Dictionary = merge_fragments(FRAGMENTS, 'ar');
