// The dashboard in Arabic against the data it sums, an invoice opened from one of its lists, and a
// client's activity in its profile (see reports_support.mjs).
import { dashboard_cycle } from './reports_support.mjs';

await dashboard_cycle('ar');
console.log('e2e dashboard ar: ok');
