// Invoicing from delivery notes in Arabic: two of an order's three notes invoiced from the launcher,
// released, reserved again and validated; the invoice's page and PDF name them; the third note's
// card offers it alone (see delivery_invoices_support.mjs).
import { run_invoicing } from './delivery_invoices_support.mjs';

await run_invoicing('ar');
