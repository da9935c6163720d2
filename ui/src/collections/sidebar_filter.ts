// Which collections the sidebar draws: the selected workspace's, then the search.
import type { Collection, Workspace } from '../workspace/document';
import { filter_by_workspace } from '../workspace/workspaces';

/**
 * A non-empty search keeps, per collection, the top-level requests whose name,
 * method or URL holds it; a collection stays when it kept one or its name
 * holds it. Requests inside folders are not searched. What this returns serves
 * the drawing only: actions on a collection take it as stored.
 */
export function sidebar_collections(collections: Collection[], workspaces: Workspace[], selected: string | null, search: string): Collection[] {
  const shown = filter_by_workspace(collections, selected, workspaces.length > 0);
  const needle = search.trim().toLowerCase();
  if (needle === '') return shown;
  const holds = (text: string | undefined) => (text ?? '').toLowerCase().includes(needle);
  return shown.flatMap((c) => {
    const requests = c.requests.filter((r) => holds(r.name) || holds(r.method) || holds(r.url));
    return requests.length > 0 || holds(c.name) ? [{ ...c, requests }] : [];
  });
}
