export type ToastTone = 'success' | 'info' | 'warning' | 'error';

export interface ToastEntry {
  id: number;
  text: string;
  tone: ToastTone;
  scope?: string;
}

export const MAX_NOTIFICATIONS = 4;
export const NOTIFICATION_MS = 3800;
export const IMPORT_SCOPE = 'import-processing';

export function new_toast_id(): number {
  return Date.now() + Math.random();
}

// The list after one more notification: the same text, tone and scope as the newest entry adds
// nothing; a scoped entry replaces every earlier one of its scope; the oldest leave beyond four.
export function add_notification(
  list: readonly ToastEntry[],
  text: string,
  tone: ToastTone = 'info',
  scope?: string,
  id: number = new_toast_id(),
): ToastEntry[] {
  const newest = list[list.length - 1];
  if (newest && newest.text === text && newest.tone === tone && newest.scope === scope) return list as ToastEntry[];
  const kept = scope === undefined ? [...list] : list.filter((entry) => entry.scope !== scope);
  const entry: ToastEntry = scope === undefined ? { id, text, tone } : { id, text, tone, scope };
  return [...kept.slice(-(MAX_NOTIFICATIONS - 1)), entry];
}

export function remove_notification(list: readonly ToastEntry[], id: number): ToastEntry[] {
  return list.filter((entry) => entry.id !== id);
}

export function remove_scope(list: readonly ToastEntry[], scope: string): ToastEntry[] {
  return list.filter((entry) => entry.scope !== scope);
}

// The list after a switch of the interface language: notifications hold finished texts, so each
// is carried over by `carry` (its text in the new language) and one that cannot be carried leaves;
// no notification of the other language stays on screen.
export function carry_notifications(list: readonly ToastEntry[], carry: (text: string) => string | null): ToastEntry[] {
  const next: ToastEntry[] = [];
  for (const entry of list) {
    const text = carry(entry.text);
    if (text !== null) next.push(text === entry.text ? entry : { ...entry, text });
  }
  return next;
}
