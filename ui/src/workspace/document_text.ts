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

/** The texts one after another, with commas between. */
function listed(texts: Iterable<string>): string {
  // Joined with +, never Array.join: the engine keeps a long text joined so
  // as a list of its pieces and copies it once, when the bridge reads it,
  // where join would copy the whole document once more on each level.
  let out = '';
  let first = true;
  for (const text of texts) {
    out = first ? text : out + ',' + text;
    first = false;
  }
  return out;
}

function* member_texts(doc: StoreDoc): Generator<string> {
  for (const key of Object.keys(doc)) {
    const value = (doc as unknown as Record<string, unknown>)[key];
    const text = key === 'collections' && Array.isArray(value) ? '[' + listed(value.map(collection_text)) + ']' : JSON.stringify(value);
    // As JSON.stringify does, a member with no JSON text (undefined, a function) is left out.
    if (text !== undefined) yield JSON.stringify(key) + ':' + text;
  }
}

/** Exactly `JSON.stringify(doc)`, with the text of every collection seen before reused. */
export function document_text(doc: StoreDoc): string {
  return '{' + listed(member_texts(doc)) + '}';
}
