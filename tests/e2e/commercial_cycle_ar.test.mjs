// The commercial cycle from quotation to receivables in the real program, in Arabic.
import { commercial_cycle } from './commercial_support.mjs';

await commercial_cycle('ar');
console.log('e2e commercial cycle ar: ok');
