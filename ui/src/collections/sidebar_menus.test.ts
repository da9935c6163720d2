import { describe, expect, it } from 'vitest';
import type { MenuItem } from '../widgets/menu_rules';
import { new_request, type Collection, type Workspace } from '../workspace/document';
import { collection_menu, folder_menu, request_menu, tools_menu, type Callbacks, type SidebarCallbacks } from './sidebar_menus';

const noop = () => {};
/** Every callback the sidebar can raise, each doing nothing. */
const all = new Proxy({}, { get: () => noop }) as SidebarCallbacks;
const labels = (items: MenuItem[]) => items.map((i) => (i.sep ? '—' : i.label));
const local = { toggleCollapse: noop, rename: noop, toggleAuth: noop, toggleVars: noop, toggleDocs: noop };

const only: Collection = { id: 'c', name: 'C', requests: [{ ...new_request(), id: 'r' }], folders: [{ id: 'f', name: 'F', requests: [], folders: [{ id: 'g', name: 'G', requests: [] }] }] };
const other: Collection = { id: 'd', name: 'D', requests: [] };
const ws: Workspace[] = [
  { id: 'w1', name: 'Workspace 1', kind: 'personal' },
  { id: 'w2', name: 'Team 2', kind: 'team' },
];
const panels = { auth: false, vars: false, docs: false };

describe('the collection menu', () => {
  it('lists every item in its order when every callback is supplied', () => {
    const items = collection_menu({ collection: { ...only, workspace_id: 'w1' }, collapsed: false, panels, workspaces: ws, shown: 2, running: false }, local, all);
    expect(labels(items)).toEqual([
      'Run collection',
      'Run with data file…',
      'Collapse',
      '—',
      'Rename',
      'New folder',
      'Sort by name',
      'Sort by method',
      'Collection auth…',
      'Collection variables…',
      'Documentation…',
      '—',
      'Remove from workspace',
      'Move to workspace…',
      '—',
      'Ask AI…',
      'Sync to vault',
      'Enable cookie jar',
      'Duplicate',
      'Copy to…',
      'Fork collection',
      'Compare with…',
      'Export as JSON',
      'Export as OpenAPI…',
      'Export as folder (git)…',
      '—',
      'Delete collection',
    ]);
    expect(labels(items.find((i) => i.label === 'Move to workspace…')?.submenu ?? [])).toEqual(['Team 2']);
  });

  it('leaves out what has no callback or does not apply, without doubled separators', () => {
    const cb: Callbacks = { onNewFolder: noop, onSortCollection: noop, onDeleteCollection: noop, onRun: noop };
    const items = collection_menu({ collection: other, collapsed: true, panels: { auth: true, vars: true, docs: true }, workspaces: [], shown: 1, running: false }, local, cb);
    expect(labels(items)).toEqual([
      'Run (empty)',
      'Expand',
      '—',
      'Rename',
      'New folder',
      'Sort by name',
      'Sort by method',
      'Hide collection auth',
      'Hide collection variables',
      'Hide documentation',
      '—',
      'Delete collection',
    ]);
    expect(items[0].disabled).toBe(true);
    expect(items.find((i) => i.label === 'Delete collection')?.danger).toBe(true);
  });

  it('shows sharing only for a synchronised own collection, and turns its toggles around', () => {
    const synced = collection_menu({ collection: { ...only, sync: true, cookie_jar: true }, collapsed: false, panels, workspaces: [], shown: 1, running: true }, local, all);
    expect(labels(synced)).toEqual(expect.arrayContaining(['Stop syncing to vault', 'Share with team…', 'Disable cookie jar']));
    expect(synced[0].disabled).toBe(true);
    const shared = collection_menu({ collection: { ...only, sync: true, shared: true }, collapsed: false, panels, workspaces: [], shown: 1, running: false }, local, all);
    expect(labels(shared)).not.toEqual(expect.arrayContaining(['Share with team…']));
    expect(labels(shared).some((l) => l?.includes('Sync'))).toBe(false);
  });
});

describe('the folder and request menus', () => {
  it('lists the folder items in order, moving nowhere into the folder itself', () => {
    const f = only.folders![0];
    const items = folder_menu({ cid: 'c', folder: f, shown: [only, other], settingsOpen: false }, { rename: noop, toggleSettings: noop }, all);
    expect(labels(items)).toEqual(['New subfolder', 'Rename', 'Duplicate', 'Copy to…', 'Export as JSON', 'Move to folder…', '—', 'Folder settings…', 'Ask AI…', '—', 'Delete folder']);
    expect(labels(items[5].submenu ?? [])).toEqual(['C / (root)', 'D / (root)']);
  });

  it('lists the request items in order, moving anywhere but where it is', () => {
    const items = request_menu({ cid: 'c', req: only.requests[0], folderId: null, shown: [only] }, { rename: noop }, all);
    expect(labels(items)).toEqual(['Open', 'Rename', 'Duplicate', 'Copy to…', 'Export as JSON', 'Move to folder…', '—', 'Delete']);
    expect(labels(items[5].submenu ?? [])).toEqual(['C / F', 'C / F / G']);
  });

  it('has no "Move to folder…" for a root request of the only collection without folders', () => {
    const lone: Collection = { id: 'c', name: 'C', requests: [{ ...new_request(), id: 'r' }] };
    expect(labels(request_menu({ cid: 'c', req: lone.requests[0], folderId: null, shown: [lone] }, { rename: noop }, all))).not.toContain('Move to folder…');
  });

  it('offers a filter box in a submenu of more than eight places', () => {
    const many: Collection[] = Array.from({ length: 9 }, (_, i) => ({ id: `c${i}`, name: `C${i}`, requests: [] }));
    const items = request_menu({ cid: 'c0', req: { ...new_request(), id: 'r' }, folderId: 'elsewhere', shown: many }, { rename: noop }, all);
    expect(items[5].searchable).toBe(true);
  });
});

describe('the tools menu', () => {
  const every = { onFlows: noop, onSchedules: noop, onMock: noop, onWebSocket: noop, onWebhooks: noop };
  it.each([
    [{ flows: 0, schedules: 0, hooks: 0 }, every, ['Flows', 'Schedule', 'Mock server', 'WebSocket', 'Webhooks']],
    [{ flows: 2, schedules: 1, hooks: 3 }, every, ['Flows · 2', 'Schedule · 1', 'Mock server', 'WebSocket', 'Webhooks · 3']],
    [{ flows: 2, schedules: 0, hooks: 1 }, { onMock: noop, onWebSocket: noop, onWebhooks: noop }, ['Mock server', 'WebSocket', 'Webhooks · 1']],
  ])('with the counts %j lists what it can open', (counts, cb, expected) => {
    expect(labels(tools_menu(counts, cb))).toEqual(expected);
  });
});
