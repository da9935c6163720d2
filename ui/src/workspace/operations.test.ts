import { describe, expect, it } from 'vitest';
import { copy_collection, copy_environment, fork_collection } from './copies';
import { empty_document, new_request, type Collection, type Folder, type SavedRequest, type StoreDoc } from './document';
import * as ops from './operations';
import { load_editor, own_fields, type EditorState } from '../request/editor_model';
import { find_folder, find_request, walk_requests } from './tree';

const req = (id: string, name = id): SavedRequest => ({ ...new_request(), id, name });
const folder = (id: string, requests: SavedRequest[] = [], folders: Folder[] = []): Folder => ({ id, name: id, requests, folders });

/** Collection A: r1, r2 and folder F (a, and folder G holding b, with folder H inside G); collection B: x. */
function doc(): StoreDoc {
  const a: Collection = {
    id: 'A',
    name: 'Alpha',
    requests: [req('r1'), req('r2')],
    folders: [folder('F', [req('a')], [folder('G', [req('b')], [folder('H')])])],
  };
  const b: Collection = { id: 'B', name: 'Beta', requests: [req('x')], folders: [folder('K')] };
  return { ...empty_document(), collections: [a, b] };
}

const coll = (d: StoreDoc, id: string) => d.collections.find((c) => c.id === id) as Collection;
const request_ids = (d: StoreDoc, id: string) => walk_requests(coll(d, id)).map((e) => e.req.id);
const name_of = (d: StoreDoc, cid: string, rid: string) => find_request(coll(d, cid), rid)?.name;

describe('moving a folder', () => {
  it.each([
    ['onto itself', 'F', 'A', 'F'],
    ['into its child', 'F', 'A', 'G'],
    ['into its grandchild', 'F', 'A', 'H'],
    ['into a collection that is gone', 'G', 'Z', null],
    ['into a folder that is gone', 'G', 'A', 'gone'],
  ])('%s is refused and loses nothing', (_, fid, targetCid, targetFid) => {
    const before = doc();
    const after = ops.move_folder_to(before, 'A', fid, targetCid, targetFid);
    expect(after).toBe(before);
    expect(request_ids(after, 'A')).toEqual(['r1', 'r2', 'a', 'b']);
  });

  it('goes to the end of another place, in its own collection or another', () => {
    const up = ops.move_folder_to(doc(), 'A', 'G', 'A', null);
    expect(coll(up, 'A').folders?.map((f) => f.id)).toEqual(['F', 'G']);
    const across = ops.move_folder_to(doc(), 'A', 'G', 'B', 'K');
    expect(find_folder(coll(across, 'B'), 'K')?.folder.folders?.map((f) => f.id)).toEqual(['G']);
    expect(request_ids(across, 'A')).toEqual(['r1', 'r2', 'a']);
    expect(request_ids(across, 'B')).toEqual(['x', 'b']);
  });

  it('moves a request to another collection only when the destination exists', () => {
    expect(request_ids(ops.move_request_to_dest(doc(), 'A', 'b', 'B', null), 'B')).toEqual(['x', 'b']);
    const d = doc();
    expect(ops.move_request_to_dest(d, 'A', 'b', 'B', 'gone')).toBe(d);
  });
});

describe('undo puts the removed item back into the document of its moment', () => {
  // Each case removes something, then another change is made; the undo must keep that change.
  const later_edit = (d: StoreDoc) => ops.rename_request(d, 'B', 'x', 'edited later');

  it.each([
    [
      'a request, at its place in its folder',
      (d: StoreDoc) => {
        const { doc: removed, removed: what } = ops.remove_request(d, 'A', 'b');
        return { removed, undo: (now: StoreDoc) => ops.restore_request(now, what!).doc };
      },
      (d: StoreDoc) => expect(request_ids(d, 'A')).toEqual(['r1', 'r2', 'a', 'b']),
    ],
    [
      'a root request, at its index',
      (d: StoreDoc) => {
        const { doc: removed, removed: what } = ops.remove_request(d, 'A', 'r1');
        return { removed, undo: (now: StoreDoc) => ops.restore_request(now, what!).doc };
      },
      (d: StoreDoc) => expect(coll(d, 'A').requests.map((r) => r.id)).toEqual(['r1', 'r2']),
    ],
    [
      'a folder, inside its parent',
      (d: StoreDoc) => {
        const { doc: removed, removed: what } = ops.remove_folder_from(d, 'A', 'G');
        return { removed, undo: (now: StoreDoc) => ops.restore_folder(now, what!).doc };
      },
      (d: StoreDoc) => expect(find_folder(coll(d, 'A'), 'F')?.folder.folders?.map((f) => f.id)).toEqual(['G']),
    ],
    [
      'a collection, at its index',
      (d: StoreDoc) => {
        const { doc: removed, removed: what } = ops.remove_collection(d, 'A');
        return { removed, undo: (now: StoreDoc) => ops.restore_collection(now, what!) };
      },
      (d: StoreDoc) => expect(d.collections.map((c) => c.id)).toEqual(['A', 'B']),
    ],
  ])('%s', (_, remove, check) => {
    const { removed, undo } = remove(doc());
    const restored = undo(later_edit(removed));
    check(restored);
    expect(name_of(restored, 'B', 'x')).toBe('edited later');
  });

  it('a request whose folder went since goes to the top level; one whose collection went stays out', () => {
    const { doc: d1, removed } = ops.remove_request(doc(), 'A', 'b');
    const without_folder = ops.remove_folder_from(d1, 'A', 'F').doc;
    expect(coll(ops.restore_request(without_folder, removed!).doc, 'A').requests.map((r) => r.id)).toEqual(['r1', 'r2', 'b']);
    const without_collection = ops.remove_collection(d1, 'A').doc;
    expect(ops.restore_request(without_collection, removed!)).toEqual({ doc: without_collection, restored: false });
  });

  it('a workspace comes back with its items that are still unassigned, not the ones moved since', () => {
    const made = ops.create_workspace(doc(), 'Team 1', 'team');
    const ws = made.workspace.id;
    const assigned = ops.set_collection_workspace(ops.set_collection_workspace(made.doc, 'A', ws), 'B', ws);
    const { doc: gone, removed } = ops.remove_workspace(assigned, ws);
    expect(gone.collections.every((c) => c.workspace_id === undefined)).toBe(true);
    const other = ops.create_workspace(gone, 'Other', 'personal');
    const moved = ops.set_collection_workspace(other.doc, 'B', other.workspace.id);
    const back = ops.restore_workspace(moved, removed!);
    expect(back.workspaces?.map((w) => w.name)).toEqual(['Team 1', 'Other']);
    expect(coll(back, 'A').workspace_id).toBe(ws);
    expect(coll(back, 'B').workspace_id).toBe(other.workspace.id);
  });

  it('cleared history comes back behind what was recorded since', () => {
    let d = doc();
    for (const url of ['https://one', 'https://two']) {
      const r = ops.record_history(d, { method: 'GET', url, status: 200, duration_ms: 5 });
      if (r.ok) d = r.value;
    }
    const { doc: cleared, cleared: entries } = ops.clear_history(d);
    const since = ops.record_history(cleared, { method: 'POST', url: 'https://three', status: 201, duration_ms: 1 });
    if (!since.ok) throw new Error(since.error);
    expect(ops.restore_history(since.value, entries).history.map((h) => h.url)).toEqual(['https://three', 'https://two', 'https://one']);
  });
});

describe('history', () => {
  it('keeps the newest 100 and normalises what it records', () => {
    let d = doc();
    for (let i = 0; i < 101; ++i) {
      const r = ops.record_history(d, { method: 'GET', url: `https://h/${i}`, status: 70000, duration_ms: -3.2 });
      if (r.ok) d = r.value;
    }
    expect(d.history).toHaveLength(100);
    expect(d.history[0]).toMatchObject({ url: 'https://h/100', status: 65535, duration_ms: 0 });
    expect(d.history[99].url).toBe('https://h/1');
    expect(ops.record_history(d, { method: 'GET', url: undefined as unknown as string, status: 0, duration_ms: 0 }).ok).toBe(false);
  });
});

describe('copies', () => {
  it('duplicates with unique names right after the original', () => {
    const once = ops.duplicate_collection(doc(), 'A');
    const twice = ops.duplicate_collection(once, 'A');
    expect(twice.collections.map((c) => c.name)).toEqual(['Alpha', 'Alpha copy 2', 'Alpha copy', 'Beta']);
    const folders = ops.duplicate_folder(ops.duplicate_folder(doc(), 'A', 'G'), 'A', 'G');
    expect(find_folder(coll(folders, 'A'), 'F')?.folder.folders?.map((f) => f.name)).toEqual(['G', 'G copy 2', 'G copy']);
    const requests = ops.duplicate_request(doc(), 'A', 'r1');
    expect(coll(requests, 'A').requests.map((r) => r.name)).toEqual(['r1', 'r1 copy', 'r2']);
  });

  it('forks with fresh ids everywhere and without the sync and share keys', () => {
    const source: Collection = {
      ...coll(doc(), 'A'),
      sync: true,
      sync_version: 4,
      shared: true,
      shared_role: 'EDITOR',
      workspace_id: 'w',
      requests: [{ ...req('r1'), examples: [{ id: 'e1', name: 'ok' }] }],
    };
    const fork = fork_collection(source);
    expect(fork.name).toBe('Alpha (fork)');
    expect(fork.workspace_id).toBe('w');
    for (const key of ['sync', 'sync_version', 'shared', 'shared_role']) expect(fork).not.toHaveProperty(key);
    const old_ids = new Set([source.id, ...walk_requests(source).map((e) => e.req.id), 'F', 'G', 'H', 'e1']);
    const new_ids = [fork.id, ...walk_requests(fork).map((e) => e.req.id), ...(fork.folders ?? []).map((f) => f.id), (fork.requests[0].examples?.[0] as { id: string }).id];
    for (const id of new_ids) expect(old_ids.has(id)).toBe(false);
    expect(copy_collection(source).name).toBe('Alpha');
  });

  it('copies an environment with its page keys but not its sync keys', () => {
    const env = { id: 'e', name: 'Prod', vars: [], meta: { a: 1 }, proxy: { mode: 'off' }, request_defaults: {}, workspace_id: 'w', sync: true, sync_version: 2 };
    const copy = copy_environment(env as never);
    expect(copy).toMatchObject({ name: 'Prod', meta: { a: 1 }, proxy: { mode: 'off' }, request_defaults: {}, workspace_id: 'w' });
    expect(copy).not.toHaveProperty('sync');
    expect(copy.id).not.toBe('e');
  });

  it.each([
    ['a request into a folder, named uniquely there', { kind: 'request', collectionId: 'A', request: req('b', 'b') }, { name: 'b', collectionId: 'A', folderId: 'G' }],
    ['a folder into a new collection in the selected workspace', { kind: 'folder', collectionId: 'A', folder: folder('G', [req('b')]) }, { name: 'G copy', collectionId: ops.NEW_COLLECTION, folderId: null }],
    ['a collection into a workspace', { kind: 'collection', collection: coll(doc(), 'A') }, { name: 'Beta', workspaceId: 'w9' }],
  ])('copy to: %s', (_, target, choice) => {
    const { doc: d } = ops.copy_to(doc(), target as ops.CopyTarget, choice, 'sel');
    if (target.kind === 'request') expect(find_folder(coll(d, 'A'), 'G')?.folder.requests.map((r) => r.name)).toEqual(['b', 'b 2']);
    if (target.kind === 'folder') {
      const made = d.collections[2];
      expect(made).toMatchObject({ name: 'New collection', workspace_id: 'sel' });
      expect(made.folders?.map((f) => f.name)).toEqual(['G copy']);
    }
    if (target.kind === 'collection') expect(d.collections[2]).toMatchObject({ name: 'Beta 2', workspace_id: 'w9' });
  });

  it('copies a workspace with its collections and environments and selects the copy', () => {
    const made = ops.create_workspace(doc(), 'Team 1', 'team');
    let d = ops.set_collection_workspace(ops.set_collection_workspace(made.doc, 'A', made.workspace.id), 'B', made.workspace.id);
    d = { ...d, environments: [{ id: 'e', name: 'Prod', vars: [], workspace_id: made.workspace.id }] };
    const { doc: copied, select } = ops.copy_to(d, { kind: 'workspace', workspace: made.workspace }, { name: 'Team copy' }, null);
    const fresh = copied.workspaces?.[1];
    expect(fresh).toMatchObject({ name: 'Team copy', kind: 'team' });
    expect(select).toBe(fresh?.id);
    expect(copied.collections.filter((c) => c.workspace_id === fresh?.id).map((c) => c.name)).toEqual(['Alpha', 'Beta']);
    expect(copied.environments.filter((e) => e.workspace_id === fresh?.id)).toHaveLength(1);
  });
});

describe('saving a tab', () => {
  it('updates a stored request in place, and otherwise saves it as "My requests" or into the target', () => {
    const draft = { ...req('b'), url: 'https://changed' };
    const inPlace = ops.save_request(doc(), draft);
    expect(inPlace?.cid).toBe('A');
    expect(find_request(coll(inPlace!.doc, 'A'), 'b')?.url).toBe('https://changed');
    expect(ops.save_request(doc(), req('new'))).toBeNull();

    const fresh = req('n1', 'Mine');
    const first = ops.save_request_as(empty_document(), fresh, 'A');
    expect(first.doc.collections).toEqual([expect.objectContaining({ name: 'My requests', requests: [fresh] })]);
    expect(first.doc.collections[0]).not.toHaveProperty('workspace_id');
    const into = ops.save_request_as(doc(), fresh, 'B');
    expect(coll(into.doc, 'B').requests.map((r) => r.id)).toEqual(['x', 'n1']);
  });
});

describe('saving a tab over a document that changed since it opened', () => {
  // The tab opened request b as it stood; since then the sidebar renamed it and a second example was saved.
  const opened = { ...req('b', 'Old name'), url: 'https://before', examples: [{ id: 'e1' }] };
  const since = (): StoreDoc => {
    const d = doc();
    const moved = { ...opened, name: 'Renamed', examples: [{ id: 'e1' }, { id: 'e2' }] };
    return { ...d, collections: d.collections.map((c) => (c.id === 'A' ? { ...c, folders: [folder('F', [], [folder('G', [moved])])] } : c)) };
  };

  it.each([
    ['an edited URL', (s: EditorState) => ({ ...s, url: 'https://after' }), 'https://after'],
    ['no edit at all', (s: EditorState) => s, 'https://before'],
  ])('with %s keeps the new name and both examples', (_, edit, url) => {
    const fields = own_fields('b', edit(load_editor(opened, null)));
    const saved = ops.save_request(since(), fields);
    const stored = find_request(coll(saved!.doc, 'A'), 'b');
    expect(stored).toMatchObject({ name: 'Renamed', url, examples: [{ id: 'e1' }, { id: 'e2' }] });
    expect(saved!.req).toEqual(stored);
  });
});

describe('workspaces and imports', () => {
  it('names new workspaces by count, not uniquely', () => {
    expect(ops.next_workspace_name(0, 'personal')).toBe('Workspace 1');
    expect(ops.next_workspace_name(1, 'team')).toBe('Team 2');
  });

  it('replaces clashing imports in place and appends the rest', () => {
    const imports = [{ id: 'i1', name: 'Beta', requests: [] }, { id: 'i2', name: 'Gamma', requests: [] }];
    expect(ops.import_clashes(doc(), imports)).toEqual(['Beta']);
    expect(ops.add_imports(doc(), imports, true).collections.map((c) => c.id)).toEqual(['A', 'i1', 'i2']);
    expect(ops.add_imports(doc(), imports, false).collections.map((c) => c.id)).toEqual(['A', 'B', 'i1', 'i2']);
  });
});

describe('environments', () => {
  const env = (id: string, name: string, extra = {}) => ({ id, name, vars: [] as [string, string][], ...extra });
  const base = (): StoreDoc => ({ ...empty_document(), environments: [env('e1', 'Prod', { sync: true, sync_version: 3 }), env('e2', 'Prod copy')] });

  it('duplicates without the sync keys under a unique name', () => {
    const after = ops.duplicate_environment(base(), 'e1');
    const copy = after.environments[2];
    expect(copy.name).toBe('Prod copy 2');
    expect(copy.id).not.toBe('e1');
    expect(copy).not.toHaveProperty('sync');
    expect(copy).not.toHaveProperty('sync_version');
  });

  it('puts a removed environment back in its place, into the document of the moment of the undo', () => {
    const { doc: removed_doc, removed } = ops.remove_environment(base(), 'e1');
    expect(removed_doc.environments.map((e) => e.id)).toEqual(['e2']);
    const later = { ...removed_doc, environments: [...removed_doc.environments, env('e3', 'New')] };
    expect(ops.restore_environment(later, removed!).environments.map((e) => e.id)).toEqual(['e1', 'e2', 'e3']);
    expect(ops.restore_environment(base(), removed!)).toEqual(base());
  });

  it('moves to a workspace and back to none', () => {
    const moved = ops.set_environment_workspace(base(), 'e2', 'w1');
    expect(moved.environments[1].workspace_id).toBe('w1');
    expect(ops.set_environment_workspace(moved, 'e2', null).environments[1]).not.toHaveProperty('workspace_id');
  });
});

/** The document and everything inside it frozen: a change made in place throws. */
function frozen<T>(value: T): T {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) frozen(inner);
  }
  return value;
}

// The save text of an unchanged collection is reused (document_text.ts), so no edit may change
// a record of the document it is given: each runs here on a frozen document.
describe('every edit builds a new document and leaves the one it was given as it was', () => {
  const base = (): StoreDoc => ({
    ...doc(),
    environments: [{ id: 'E', name: 'Env', vars: [['k', 'v']] }],
    workspaces: [{ id: 'W', name: 'Work', kind: 'personal' }],
  });
  const with_example = (d: StoreDoc) => ops.add_example(d, 'A', 'r1', { id: 'ex', name: 'example' });
  const edits: [string, (d: StoreDoc) => unknown][] = [
    ['rename a collection', (d) => ops.rename_collection(d, 'A', 'renamed')],
    ['set a collection bearer, vault auth, variables and docs', (d) => ops.set_collection_docs(ops.set_collection_vars(ops.set_collection_vault_auth(ops.set_collection_bearer(d, 'A', 't'), 'A', null), 'A', [['a', 'b']]), 'A', 'docs')],
    ['move a collection to a workspace and turn its cookie jar on', (d) => ops.set_cookie_jar(ops.set_collection_workspace(d, 'A', 'W'), 'A', true)],
    ['reorder and sort collections', (d) => ops.sort_collection_in(ops.reorder_collection(d, 'B', 'A'), 'A', 'method')],
    ['duplicate and fork a collection', (d) => ops.fork_collection_in(ops.duplicate_collection(d, 'A'), 'A')],
    ['remove and restore a collection', (d) => { const r = ops.remove_collection(d, 'A'); return r.removed && ops.restore_collection(r.doc, r.removed); }],
    ['add, rename and fill a folder', (d) => ops.set_folder_bearer(ops.set_folder_vars(ops.rename_folder(ops.new_folder(d, 'A', 'F'), 'A', 'G', 'g'), 'A', 'G', [['x', 'y']]), 'A', 'G', 't')],
    ['duplicate, move and reorder folders', (d) => ops.reorder_folder_in(ops.move_folder_to(ops.duplicate_folder(d, 'A', 'G'), 'A', 'G', 'B', 'K'), 'B', 'K', 'G')],
    ['remove and restore a folder', (d) => { const r = ops.remove_folder_from(d, 'A', 'G'); return r.removed && ops.restore_folder(r.doc, r.removed); }],
    ['rename, duplicate and move requests', (d) => ops.move_request_to_dest(ops.move_request_in(ops.duplicate_request(ops.rename_request(d, 'A', 'b', 'bee'), 'A', 'b'), 'A', 'r1', 'F', null), 'A', 'a', 'B', 'K')],
    ['remove and restore a request', (d) => { const r = ops.remove_request(d, 'A', 'b'); return r.removed && ops.restore_request(r.doc, r.removed); }],
    ['add, rename and delete an example', (d) => ops.delete_example(ops.rename_example(frozen(with_example(d)), 'A', 'r1', 'ex', 'renamed'), 'A', 'r1', 'ex')],
    ['save a tab over its request', (d) => ops.save_request(d, own_fields('b', { ...load_editor(req('b'), null), url: 'https://x.example' } as EditorState))],
    ['save a request as a new one', (d) => ops.save_request_as(d, req('new'), 'A')],
    ['edit, duplicate, move and remove an environment', (d) => ops.remove_environment(ops.set_environment_workspace(ops.duplicate_environment(ops.update_environment(d, 'E', (e) => ({ ...e, name: 'n' })), 'E'), 'E', 'W'), 'E')],
    ['create, rename, reorder and remove a workspace', (d) => { const w = ops.create_workspace(d, 'New', 'personal'); const r = ops.remove_workspace(ops.reorder_workspace(ops.rename_workspace(w.doc, 'W', 'w'), w.workspace.id, 'W'), 'W'); return r.removed && ops.restore_workspace(r.doc, r.removed); }],
    ['copy a request, a folder and a collection elsewhere', (d) => {
      const a = coll(d, 'A');
      const r = ops.copy_to(d, { kind: 'request', collectionId: 'A', request: a.requests[0] }, { name: 'copy', collectionId: 'B' }, null).doc;
      const f = ops.copy_to(frozen(r), { kind: 'folder', collectionId: 'A', folder: a.folders![0] }, { name: 'copy', collectionId: 'B', folderId: 'K' }, null).doc;
      return ops.copy_to(frozen(f), { kind: 'collection', collection: a }, { name: 'copy' }, null);
    }],
    ['record and clear the history', (d) => { const h = ops.record_history(d, { method: 'GET', url: 'https://x.example', status: 200, duration_ms: 1 }); if (!h.ok) throw new Error(h.error); const c = ops.clear_history(frozen(h.value)); return ops.restore_history(c.doc, c.cleared); }],
    ['import collections, replacing one of the same name', (d) => ops.add_imports(d, [{ id: 'N', name: 'Alpha', requests: [] }], true)],
  ];
  it.each(edits)('%s', (_, edit) => {
    const before = frozen(base());
    const text = JSON.stringify(before);
    expect(() => edit(before)).not.toThrow();
    expect(JSON.stringify(before)).toBe(text);
  });
});
