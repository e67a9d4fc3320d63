// Three reports in Arabic on invoices, payments and credit notes written through the program: run
// with a client and a period, paged, saved as CSV and as PDF, previewed (see reports_support.mjs).
import { reports_cycle } from './reports_support.mjs';

await reports_cycle('ar');
console.log('e2e reports ar: ok');
