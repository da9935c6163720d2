// The sentences the collection tree's operations show.

/** "1 request", "2 requests". */
export function count_of(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

const curly = (name: string) => `“${name}”`;

export function delete_collection_question(name: string, requests: number): string {
  return `Delete collection "${name}" and its ${count_of(requests, 'request')}?`;
}

export function delete_folder_question(name: string, requests: number): string {
  return `Delete folder "${name}"${requests === 0 ? '' : ` and its ${count_of(requests, 'request')}`}?`;
}

export const deleted_collection = (name: string) => `Deleted collection ${curly(name)}`;
export const deleted_folder = (name: string) => `Deleted folder ${curly(name)}`;
export const deleted_request = (name: string | null) => (name === null ? 'Deleted request' : `Deleted ${curly(name)}`);
export const deleted_workspace = (name: string) => `Deleted workspace ${curly(name)} — its items are now unassigned`;
export const cleared_history = (n: number) => `Cleared ${count_of(n, 'history item')}`;
export const forked = (name: string) => `Forked ${curly(name)}`;
export const copied = (name: string) => `Copied ${curly(name)}`;
/** An undo whose collection was deleted in the meantime has nowhere to put the item back. */
export const cannot_restore = (name: string) => `Couldn't put ${curly(name)} back: its collection was deleted since.`;

export function cookie_jar_line(on: boolean, name: string): string {
  return `${on ? 'enabled' : 'disabled'} the cookie jar for "${name}"`;
}

/** The question an import whose name is taken asks. */
export function import_clash_question(clashes: string[]): string {
  const more = clashes.length > 1 ? ` (and ${clashes.length - 1} more)` : '';
  return `A collection named ${curly(clashes[0])}${more} already exists. Replace it with the import? Choose Cancel to keep both.`;
}
