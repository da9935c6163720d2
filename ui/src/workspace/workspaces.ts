// Which collections and environments a workspace selection shows.

/** With no workspaces or none selected, everything; else the unassigned items and the selected workspace's own. */
export function filter_by_workspace<T extends { workspace_id?: string }>(items: T[], selected: string | null, any_workspaces: boolean): T[] {
  if (!any_workspaces || !selected) return items;
  return items.filter((item) => !item.workspace_id || item.workspace_id === selected);
}

/** How many collections belong to the workspace (unassigned ones do not count). */
export function count_in_workspace(collections: { workspace_id?: string }[], workspace_id: string): number {
  return collections.filter((c) => c.workspace_id === workspace_id).length;
}
