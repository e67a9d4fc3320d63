// A delivery cycle in French: deliver part of a confirmed order, confirm, save the note as PDF, try to
// over-deliver, reverse a note, close the rest of the order (see deliveries_support.mjs).
import { run_cycle } from './deliveries_support.mjs';

await run_cycle('fr');
