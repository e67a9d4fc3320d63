// Payments, a reversal, a partial credit note and the receivables of one invoice, in the real program in Arabic.
import { money_cycle } from './commercial_support.mjs';

await money_cycle('ar');
console.log('e2e commercial money ar: ok');
