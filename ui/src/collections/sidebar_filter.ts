// Which collections the sidebar draws: the selected workspace's, then the search.
import type { Collection, Folder, SavedRequest, Workspace } from '../workspace/document';
import { folders_of } from '../workspace/tree';
import { filter_by_workspace } from '../workspace/workspaces';

export interface SidebarView {
  collections: Collection[];
  /** The collections and folders that hold a match; the tree shows them open. */
  holding: ReadonlySet<string>;
}

const NOTHING_HELD: ReadonlySet<string> = new Set();

/**
 * A non-empty search keeps, per collection and per folder at every depth, the
 * requests whose name, method or URL holds it, and the folders that kept one;
 * a collection stays when it kept a request anywhere or its name holds it.
 * A collection found by its name keeps its folders whole: the user asked for
 * that collection, and its top-level requests alone are filtered.
 * What this returns serves the drawing only: actions on a collection or a
 * folder take it as stored.
 */
export function sidebar_view(collections: Collection[], workspaces: Workspace[], selected: string | null, search: string): SidebarView {
  const shown = filter_by_workspace(collections, selected, workspaces.length > 0);
  const needle = search.trim().toLowerCase();
  if (needle === '') return { collections: shown, holding: NOTHING_HELD };
  const holds = (text: string | undefined) => (text ?? '').toLowerCase().includes(needle);
  const matches = (r: SavedRequest) => holds(r.name) || holds(r.method) || holds(r.url);
  const holding = new Set<string>();
  const prune = (folder: Folder): Folder | null => {
    const requests = folder.requests.filter(matches);
    const folders = folders_of(folder).flatMap((f) => prune(f) ?? []);
    if (requests.length + folders.length === 0) return null;
    holding.add(folder.id);
    return { ...folder, requests, folders };
  };
  const kept = shown.flatMap((c) => {
    const requests = c.requests.filter(matches);
    const pruned = folders_of(c).flatMap((f) => prune(f) ?? []);
    const held = requests.length + pruned.length > 0;
    if (held) holding.add(c.id);
    if (holds(c.name)) return [{ ...c, requests, folders: folders_of(c) }];
    return held ? [{ ...c, requests, folders: pruned }] : [];
  });
  return { collections: kept, holding };
}
