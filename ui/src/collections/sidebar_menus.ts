// The sidebar tree's callbacks and its three context menus. A menu item whose
// callback is not supplied is left out; separators stand only between groups
// that kept an item.
import type { MenuItem } from '../widgets/menu_rules';
import type { Collection, Folder, Pair, SavedAuth, SavedRequest, Workspace } from '../workspace/document';
import { folder_subtree_ids, move_destinations, type SortMode } from '../workspace/tree';

export interface SidebarCallbacks {
  onOpen: (req: SavedRequest, collectionId: string) => void;
  onRenameRequest: (cid: string, requestId: string, name: string) => void;
  onRenameFolder: (cid: string, folderId: string, name: string) => void;
  onRenameCollection: (cid: string, name: string) => void;
  onDeleteRequest: (cid: string, requestId: string) => void;
  onDeleteFolder: (cid: string, folderId: string) => void;
  onDeleteCollection: (cid: string) => void;
  onDuplicateRequest: (cid: string, requestId: string) => void;
  onDuplicateFolder: (cid: string, folderId: string) => void;
  onDuplicateCollection: (cid: string) => void;
  onCopyRequest: (cid: string, req: SavedRequest) => void;
  onCopyFolder: (cid: string, folder: Folder) => void;
  onCopyCollection: (collection: Collection) => void;
  onNewFolder: (cid: string, parentId: string | null) => void;
  onMoveRequestTo: (cid: string, requestId: string, folderId: string | null, beforeId: string | null) => void;
  onMoveRequestToDest: (cid: string, requestId: string, destCid: string, destFolderId: string | null) => void;
  onMoveFolderToDest: (cid: string, folderId: string, destCid: string, destFolderId: string | null) => void;
  onReorderCollection: (id: string, targetId: string) => void;
  onReorderFolder: (cid: string, folderId: string, targetId: string) => void;
  onSortCollection: (cid: string, mode: SortMode) => void;
  onSetCollectionBearer: (cid: string, text: string) => void;
  onSetCollectionVaultAuth: (cid: string, auth: SavedAuth | null) => void;
  onSetCollectionVars: (cid: string, vars: Pair[]) => void;
  onSetCollectionDocs: (cid: string, text: string) => void;
  onSetFolderVars: (cid: string, folderId: string, vars: Pair[]) => void;
  onSetFolderBearer: (cid: string, folderId: string, text: string) => void;
  onSetCollectionWorkspace: (cid: string, workspaceId: string | null) => void;
  onToggleCollectionSync: (cid: string, on: boolean) => void;
  onShareCollection: (cid: string) => void;
  onToggleCookieJar: (cid: string, on: boolean) => void;
  onAskAiCollection: (cid: string) => void;
  onAskAiFolder: (cid: string, folderId: string) => void;
  onRun: (collection: Collection) => void;
  onRunWithData: (collection: Collection) => void;
  onForkCollection: (cid: string) => void;
  onCompareCollection: (cid: string) => void;
  onExportCollection: (collection: Collection) => void;
  onExportCollectionOpenApi: (collection: Collection) => void;
  onExportCollectionAsFolder: (collection: Collection) => void;
  onExportFolder: (folder: Folder) => void;
  onExportRequest: (req: SavedRequest) => void;
}

export type Callbacks = Partial<SidebarCallbacks>;

/** A submenu offers a filter box when it holds more than this many entries. */
const FILTER_ABOVE = 8;

const SEP: MenuItem = { sep: true };

/** The groups that kept an item, a separator between each two. */
function joined(groups: (MenuItem | null | false | undefined)[][]): MenuItem[] {
  const kept = groups.map((g) => g.filter((i): i is MenuItem => Boolean(i))).filter((g) => g.length > 0);
  return kept.flatMap((g, i) => (i === 0 ? g : [SEP, ...g]));
}

function item(label: string, fn: (() => void) | undefined | false, extra: Partial<MenuItem> = {}): MenuItem | null {
  return fn ? { label, onClick: fn, ...extra } : null;
}

/** The callback with its arguments, or nothing when it is not supplied. */
function bound<A extends unknown[]>(fn: ((...args: A) => void) | undefined, ...args: A): (() => void) | undefined {
  return fn && (() => fn(...args));
}

function submenu(label: string, entries: MenuItem[]): MenuItem | null {
  return entries.length === 0 ? null : { label, submenu: entries, searchable: entries.length > FILTER_ABOVE };
}

export interface CollectionMenuState {
  collection: Collection;
  collapsed: boolean;
  panels: { auth: boolean; vars: boolean; docs: boolean };
  workspaces: Workspace[];
  /** How many collections the sidebar shows. */
  shown: number;
  running: boolean;
}

export interface CollectionMenuLocal {
  toggleCollapse: () => void;
  rename: () => void;
  toggleAuth: () => void;
  toggleVars: () => void;
  toggleDocs: () => void;
}

export function collection_menu(s: CollectionMenuState, local: CollectionMenuLocal, cb: Callbacks): MenuItem[] {
  const c = s.collection;
  const empty = c.requests.length === 0 && (c.folders ?? []).length === 0;
  const others = s.workspaces.filter((w) => w.id !== c.workspace_id);
  return joined([
    [
      item(empty ? 'Run (empty)' : 'Run collection', bound(cb.onRun, c), { disabled: empty || s.running }),
      item('Run with data file…', bound(cb.onRunWithData, c), { disabled: s.running }),
      item(s.collapsed ? 'Expand' : 'Collapse', local.toggleCollapse),
    ],
    [
      item('Rename', local.rename),
      item('New folder', bound(cb.onNewFolder, c.id, null)),
      item('Sort by name', bound(cb.onSortCollection, c.id, 'name')),
      item('Sort by method', bound(cb.onSortCollection, c.id, 'method')),
      item(s.panels.auth ? 'Hide collection auth' : 'Collection auth…', local.toggleAuth),
      item(s.panels.vars ? 'Hide collection variables' : 'Collection variables…', local.toggleVars),
      item(s.panels.docs ? 'Hide documentation' : 'Documentation…', local.toggleDocs),
    ],
    [
      s.workspaces.length > 0 && c.workspace_id !== undefined && item('Remove from workspace', bound(cb.onSetCollectionWorkspace, c.id, null)),
      s.workspaces.length > 0 &&
        cb.onSetCollectionWorkspace &&
        submenu(
          'Move to workspace…',
          others.map((w) => ({ label: w.name, onClick: () => cb.onSetCollectionWorkspace?.(c.id, w.id) })),
        ),
    ],
    [
      item('Ask AI…', bound(cb.onAskAiCollection, c.id)),
      !c.shared && item(c.sync ? 'Stop syncing to vault' : 'Sync to vault', bound(cb.onToggleCollectionSync, c.id, !c.sync)),
      c.sync === true && !c.shared && item('Share with team…', bound(cb.onShareCollection, c.id)),
      item(c.cookie_jar ? 'Disable cookie jar' : 'Enable cookie jar', bound(cb.onToggleCookieJar, c.id, !c.cookie_jar)),
      item('Duplicate', bound(cb.onDuplicateCollection, c.id)),
      item('Copy to…', bound(cb.onCopyCollection, c)),
      item('Fork collection', bound(cb.onForkCollection, c.id)),
      s.shown > 1 && item('Compare with…', bound(cb.onCompareCollection, c.id)),
      item('Export as JSON', bound(cb.onExportCollection, c)),
      item('Export as OpenAPI…', bound(cb.onExportCollectionOpenApi, c)),
      item('Export as folder (git)…', bound(cb.onExportCollectionAsFolder, c)),
    ],
    [item('Delete collection', bound(cb.onDeleteCollection, c.id), { danger: true })],
  ]);
}

/** "Move to folder…" entries: every place in the shown collections the test does not exclude. */
function move_entries(shown: Collection[], excluded: (cid: string, folderId: string | null) => boolean, choose: (cid: string, folderId: string | null) => void): MenuItem[] {
  return move_destinations(shown, excluded).map((d) => ({ label: d.label, onClick: () => choose(d.cid, d.folderId) }));
}

export interface FolderMenuState {
  cid: string;
  folder: Folder;
  shown: Collection[];
  settingsOpen: boolean;
}

export function folder_menu(s: FolderMenuState, local: { rename: () => void; toggleSettings: () => void }, cb: Callbacks): MenuItem[] {
  const { cid, folder } = s;
  const own = folder_subtree_ids(folder);
  const move = cb.onMoveFolderToDest;
  return joined([
    [
      item('New subfolder', bound(cb.onNewFolder, cid, folder.id)),
      item('Rename', local.rename),
      item('Duplicate', bound(cb.onDuplicateFolder, cid, folder.id)),
      item('Copy to…', bound(cb.onCopyFolder, cid, folder)),
      item('Export as JSON', bound(cb.onExportFolder, folder)),
      move &&
        submenu(
          'Move to folder…',
          move_entries(s.shown, (c, f) => c === cid && f !== null && own.has(f), (c, f) => move(cid, folder.id, c, f)),
        ),
    ],
    [
      item(s.settingsOpen ? 'Hide folder settings' : 'Folder settings…', local.toggleSettings),
      item('Ask AI…', bound(cb.onAskAiFolder, cid, folder.id)),
    ],
    [item('Delete folder', bound(cb.onDeleteFolder, cid, folder.id), { danger: true })],
  ]);
}

export interface RequestMenuState {
  cid: string;
  req: SavedRequest;
  /** The folder holding the request, null at the collection's top level. */
  folderId: string | null;
  shown: Collection[];
}

export function request_menu(s: RequestMenuState, local: { rename: () => void }, cb: Callbacks): MenuItem[] {
  const { cid, req } = s;
  const move = cb.onMoveRequestToDest;
  return joined([
    [
      item('Open', bound(cb.onOpen, req, cid)),
      item('Rename', local.rename),
      item('Duplicate', bound(cb.onDuplicateRequest, cid, req.id)),
      item('Copy to…', bound(cb.onCopyRequest, cid, req)),
      item('Export as JSON', bound(cb.onExportRequest, req)),
      move &&
        submenu(
          'Move to folder…',
          move_entries(s.shown, (c, f) => c === cid && f === s.folderId, (c, f) => move(cid, req.id, c, f)),
        ),
    ],
    [item('Delete', bound(cb.onDeleteRequest, cid, req.id), { danger: true })],
  ]);
}

/** What the rail's tools menu opens; an entry whose callback is not supplied is left out. */
export interface ToolsMenuCallbacks {
  onFlows?: () => void;
  onSchedules?: () => void;
  onMock?: () => void;
  onWebSocket?: () => void;
  onWebhooks?: () => void;
}

export interface ToolsMenuCounts {
  flows: number;
  schedules: number;
  /** Inbound triggers plus outbound hooks. */
  hooks: number;
}

const counted = (label: string, n: number) => (n > 0 ? `${label} · ${n}` : label);

export function tools_menu(counts: ToolsMenuCounts, cb: ToolsMenuCallbacks): MenuItem[] {
  return joined([
    [
      item(counted('Flows', counts.flows), cb.onFlows),
      item(counted('Schedule', counts.schedules), cb.onSchedules),
      item('Mock server', cb.onMock),
      item('WebSocket', cb.onWebSocket),
      item(counted('Webhooks', counts.hooks), cb.onWebhooks),
    ],
  ]);
}
