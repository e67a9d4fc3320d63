// The dashboard in French against the data it sums, an invoice opened from one of its lists, and a
// client's activity in its profile (see reports_support.mjs).
import { dashboard_cycle } from './reports_support.mjs';

await dashboard_cycle('fr');
console.log('e2e dashboard fr: ok');
