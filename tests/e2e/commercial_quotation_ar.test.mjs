// A quotation drafted, sent, accepted and converted, its invoice validated, in the real program in Arabic.
import { quotation_cycle } from './commercial_support.mjs';

await quotation_cycle('ar');
console.log('e2e commercial quotation ar: ok');
