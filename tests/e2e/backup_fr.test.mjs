// Backup and restore through the backup page in French: a backup written through the save dialog,
// an older backup refused after a new payment, and the latest one restored into a fresh
// installation (see backup_support.mjs).
import { backup_cycle } from './backup_support.mjs';

await backup_cycle('fr');
console.log('e2e backup fr: ok');
