// Every report kind printed to PDF in French and read back page by page, the invoices report's
// table in a 1366-pixel window, and the language an invoice's PDF takes (see reports_support.mjs).
import { reports_print_cycle } from './reports_support.mjs';

await reports_print_cycle('fr');
console.log('e2e reports print fr: ok');
