// The rows of one collection's items, in drawing order: its own requests, then
// each folder's head followed (unless folded) by its requests, its subfolders
// and its empty note. Drawing them as one list lets the tree keep only the
// rows on screen in the document.
import type { Collection, Folder, SavedRequest } from '../workspace/document';
import { folders_of } from '../workspace/tree';

export type TreeRow =
  | { kind: 'request'; key: string; req: SavedRequest; folderId: string | null; indent: number }
  | { kind: 'folder'; key: string; folder: Folder; depth: number; indent: number }
  | { kind: 'empty'; key: string; text: string; indent: number };

/** Nested folders sit 12 pixels further in below the top level; a folder's items 10 pixels in from its head. */
const SUBFOLDER_INDENT = 12;
const ITEMS_INDENT = 10;

/** The rows of a collection's items, folded folders without their contents; `searched` when a search cut them down. */
export function tree_rows(c: Collection, isCollapsed: (id: string) => boolean, searched = false): TreeRow[] {
  const rows: TreeRow[] = c.requests.map((req) => ({ kind: 'request', key: `r:${req.id}`, req, folderId: null, indent: 0 }));
  const walk = (folder: Folder, depth: number, parentItems: number) => {
    const indent = parentItems + (depth > 0 ? SUBFOLDER_INDENT : 0);
    rows.push({ kind: 'folder', key: `f:${folder.id}`, folder, depth, indent });
    if (isCollapsed(folder.id)) return;
    const items = indent + ITEMS_INDENT;
    for (const req of folder.requests) rows.push({ kind: 'request', key: `r:${req.id}`, req, folderId: folder.id, indent: items });
    const subs = folders_of(folder);
    for (const sub of subs) walk(sub, depth + 1, items);
    if (folder.requests.length + subs.length === 0) rows.push({ kind: 'empty', key: `e:${folder.id}`, text: 'No requests in this folder', indent: items });
  };
  for (const f of folders_of(c)) walk(f, 0, 0);
  if (rows.length === 0) rows.push({ kind: 'empty', key: `e:${c.id}`, text: searched ? 'No request here matches the search' : 'No requests yet', indent: 0 });
  return rows;
}
