// The workspace document as the JSON text that store_save carries. Every
// change saves the whole document, but most changes (a history entry, an
// environment, one collection) leave nearly all of it as it was: since
// records are never changed in place, a collection the document still holds
// is the same object with the same text, and its text written for an earlier
// save is used again instead of writing the whole collection once more. (The
// edits of operations.ts are tested on frozen documents to hold to that.)
import type { StoreDoc } from './document';

/** The text of each collection already written, by the collection itself. */
const written = new WeakMap<object, string>();

/** The collection's JSON text, written once for as long as the page holds the collection. */
function collection_text(collection: unknown): string {
  if (collection === null || typeof collection !== 'object') return JSON.stringify(collection) ?? 'null';
  const known = written.get(collection);
  if (known !== undefined) return known;
  const text = JSON.stringify(collection) ?? 'null';
  written.set(collection, text);
  return text;
}

/** Exactly `JSON.stringify(doc)`, with the text of every collection seen before reused. */
export function document_text(doc: StoreDoc): string {
  const parts: string[] = [];
  for (const key of Object.keys(doc)) {
    const value = (doc as unknown as Record<string, unknown>)[key];
    const text = key === 'collections' && Array.isArray(value) ? `[${value.map(collection_text).join(',')}]` : JSON.stringify(value);
    // As JSON.stringify does, a member with no JSON text (undefined, a function) is left out.
    if (text !== undefined) parts.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${parts.join(',')}}`;
}
