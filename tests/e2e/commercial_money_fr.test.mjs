// Payments, a reversal, a partial credit note and the receivables of one invoice, in the real program in French.
import { money_cycle } from './commercial_support.mjs';

await money_cycle('fr');
console.log('e2e commercial money fr: ok');
