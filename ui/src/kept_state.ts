// What the page keeps for a new load of itself. The window loads the page again
// when the page's process ended under it (a crash, or WebKit's memory limit),
// naming why in the address ("?ended=memory" or "?ended=crash"). The open tabs
// with their unsaved edits and the console entries (each body cut to what its row
// shows: the whole ones could fill the storage) are kept in the session
// storage, which the web view holds outside the page's process and forgets with
// the window, so the new page starts where the old one stood. Each value is
// written a moment after its last change; a failed read counts as nothing kept.

export const KEPT = {
  tabs: 'quillmarn.vaviz.keptTabs',
  log: 'quillmarn.vaviz.keptLog',
} as const;

/** How long after its last change a value is written. */
export const KEEP_DELAY_MS = 250;

function session(): Storage | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage;
  } catch {
    return null;
  }
}

/** The value kept under `key` when it reads as JSON and `accept` takes it, else null. */
export function read_kept<T>(key: string, accept: (value: unknown) => value is T): T | null {
  try {
    const text = session()?.getItem(key);
    if (text == null) return null;
    const value: unknown = JSON.parse(text);
    return accept(value) ? value : null;
  } catch {
    return null;
  }
}

// Writes the value, or the smaller forms `shrink` gives in turn while the storage
// refuses it as too large; when none fits, nothing stays kept under the key.
export function keep_now<T>(key: string, value: T, shrink: (value: T) => T | null = () => null): void {
  const store = session();
  if (store === null) return;
  for (let next: T | null = value; next !== null; next = shrink(next)) {
    try {
      store.setItem(key, JSON.stringify(next));
      return;
    } catch {
      // Too large, or the storage is gone: try the smaller form.
    }
  }
  try {
    store.removeItem(key);
  } catch {
    // Nothing to keep then.
  }
}

const waiting = new Map<string, { timer: ReturnType<typeof setTimeout>; write: () => void }>();

/**
 * Keeps the value `make` gives KEEP_DELAY_MS after the last call for the same key (the last
 * call wins), so a burst of changes costs one write, and the value is made only for it.
 */
export function keep_later<T>(key: string, make: () => T, shrink?: (value: T) => T | null): void {
  const before = waiting.get(key);
  if (before) clearTimeout(before.timer);
  const write = () => {
    waiting.delete(key);
    keep_now(key, make(), shrink);
  };
  waiting.set(key, { timer: setTimeout(write, KEEP_DELAY_MS), write });
}

/** Writes every value still waiting (the tests, and a page about to go). */
export function keep_waiting_now(): void {
  for (const { timer, write } of Array.from(waiting.values())) {
    clearTimeout(timer);
    write();
  }
}

export type EndedReason = 'memory' | 'crash';

/** Why the window loaded this page again, from the page's address query; null on a first load. */
export function ended_reason(search: string): EndedReason | null {
  const ended = new URLSearchParams(search).get('ended');
  return ended === 'memory' || ended === 'crash' ? ended : null;
}

/** The console line that tells the user the page was loaded again. */
export function ended_message(reason: EndedReason): string {
  const what = reason === 'memory' ? 'went over its memory limit' : 'stopped';
  return `the window's page ${what} and was loaded again; open tabs, unsaved edits and console entries were kept`;
}
