// The commercial cycle from quotation to receivables in the real program, in French.
import { commercial_cycle } from './commercial_support.mjs';

await commercial_cycle('fr');
console.log('e2e commercial cycle fr: ok');
