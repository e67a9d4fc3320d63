// A quotation drafted, sent, accepted and converted, its invoice validated, in the real program in French.
import { quotation_cycle } from './commercial_support.mjs';

await quotation_cycle('fr');
console.log('e2e commercial quotation fr: ok');
