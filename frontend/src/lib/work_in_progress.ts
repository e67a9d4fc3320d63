// The actions under way that the user waits on (a PDF being written, a CSV file, a sign-in). The
// frame shows the newest one's line with a spinner from the click until its outcome, wherever
// the action was started: a menu entry that closed, a button scrolled away.
import { useSyncExternalStore } from 'react';

interface Work {
  id: number;
  label: string;
}

let works: readonly Work[] = [];
let next_id = 1;
const listeners = new Set<() => void>();

function changed(next: readonly Work[]) {
  works = next;
  for (const listener of listeners) listener();
}

// Starts showing `label` (a dictionary key); the returned function ends it (more calls do nothing).
export function begin_work(label: string): () => void {
  const id = next_id++;
  changed([...works, { id, label }]);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    changed(works.filter((work) => work.id !== id));
  };
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function newest_label(): string | null {
  return works.length === 0 ? null : (works[works.length - 1] as Work).label;
}

// The dictionary key of the newest work under way, or null when nothing runs.
export function use_work_in_progress(): string | null {
  return useSyncExternalStore(subscribe, newest_label, newest_label);
}

// Resolves once the page has been drawn with what was just rendered. A request the program answers
// on its window's own thread (sign-in, the first administrator) holds the window still until it
// returns: waiting for the next drawing first lets the busy state be on screen meanwhile.
// A window that is hidden or not drawing gives no frame at all, so the request never waits more
// than a tenth of a second for one.
export function next_paint(): Promise<void> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = () => {
      if (settled) return;
      settled = true;
      resolve();
    };
    const fallback = setTimeout(finish, 100);
    const after = () =>
      setTimeout(() => {
        clearTimeout(fallback);
        finish();
      }, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(after);
    else after();
  });
}
