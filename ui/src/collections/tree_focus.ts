// The rows of the sidebar tree as the keyboard walks them: each collection's
// head, then, unless it is folded, its requests and folders in drawing order
// (a folder's head, then, unless folded, its requests and subfolders).
import type { TreeItem } from '../widgets/roving_tree';
import type { Collection, Folder } from '../workspace/document';
import { folders_of } from '../workspace/tree';

export const collection_key = (cid: string) => `c:${cid}`;
export const folder_key = (cid: string, id: string) => `f:${cid}:${id}`;
export const request_key = (cid: string, id: string) => `r:${cid}:${id}`;

/** A row of the tree with the id of what it shows (the id its fold is kept under). */
export interface SidebarItem extends TreeItem {
  id: string;
}

export function tree_items(collections: readonly Collection[], isCollapsed: (id: string) => boolean): SidebarItem[] {
  const items: SidebarItem[] = [];
  const holder = (cid: string, parent: string, requests: Collection['requests'], folders: Folder[]) => {
    for (const r of requests) items.push({ key: request_key(cid, r.id), id: r.id, parent, expandable: false, expanded: false });
    for (const f of folders) {
      const key = folder_key(cid, f.id);
      const subs = folders_of(f);
      const open = !isCollapsed(f.id);
      items.push({ key, id: f.id, parent, expandable: true, expanded: open });
      if (open) holder(cid, key, f.requests, subs);
    }
  };
  for (const c of collections) {
    const key = collection_key(c.id);
    const open = !isCollapsed(c.id);
    items.push({ key, id: c.id, parent: null, expandable: true, expanded: open });
    if (open) holder(c.id, key, c.requests, folders_of(c));
  }
  return items;
}
