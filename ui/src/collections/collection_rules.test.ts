import { describe, expect, it } from 'vitest';
import { new_request, type Collection, type Folder, type SavedRequest, type Workspace } from '../workspace/document';
import { count_in_workspace, filter_by_workspace } from '../workspace/workspaces';
import { folder_options, initial_collection } from './copy_options';
import { drop_action, type DragItem, type DropTarget } from './drag_rules';
import { file_name_base, json_file_text } from './exports';
import { history_status, history_url, is_websocket_entry } from './history_rules';
import { delete_collection_question, delete_folder_question, deleted_request, cleared_history } from './messages';
import { sidebar_view } from './sidebar_filter';

const req = (id: string, name: string, extra: Partial<SavedRequest> = {}): SavedRequest => ({ ...new_request(), id, name, ...extra });

describe('dropping in the tree', () => {
  const r = (cid: string, id: string): DragItem => ({ cid, id, kind: 'request' });
  const f = (cid: string, id: string): DragItem => ({ cid, id, kind: 'folder' });
  const c = (id: string): DragItem => ({ cid: id, id, kind: 'collection' });
  const onReq = (cid: string, id: string, folderId: string | null = null): DropTarget => ({ kind: 'request', cid, id, folderId });
  const onFolder = (cid: string, id: string): DropTarget => ({ kind: 'folder', cid, id });
  const onColl = (cid: string): DropTarget => ({ kind: 'collection', cid });
  it.each([
    ['a request before another of its collection', r('A', 'r2'), onReq('A', 'r1', 'F'), { kind: 'move-request', cid: 'A', requestId: 'r2', folderId: 'F', beforeId: 'r1' }],
    ['a request onto itself', r('A', 'r1'), onReq('A', 'r1'), null],
    ['a request onto a request of another collection', r('A', 'r1'), onReq('B', 'x'), null],
    ['a request to the end of a folder', r('A', 'r1'), onFolder('A', 'F'), { kind: 'move-request', cid: 'A', requestId: 'r1', folderId: 'F', beforeId: null }],
    ['a request onto a folder of another collection', r('A', 'r1'), onFolder('B', 'K'), null],
    ['a request onto a collection head', r('A', 'r1'), onColl('B'), null],
    ['a folder before another folder', f('A', 'F'), onFolder('A', 'G'), { kind: 'reorder-folder', cid: 'A', folderId: 'F', targetId: 'G' }],
    ['a folder onto itself', f('A', 'F'), onFolder('A', 'F'), null],
    ['a folder onto a request', f('A', 'F'), onReq('A', 'r1'), null],
    ['a collection before another', c('B'), onColl('A'), { kind: 'reorder-collection', id: 'B', targetId: 'A' }],
    ['a collection onto itself', c('A'), onColl('A'), null],
    ['a collection onto a folder', c('A'), onFolder('A', 'F'), null],
  ])('%s', (_, drag, target, expected) => {
    expect(drop_action(drag, target)).toEqual(expected);
  });
});

describe('what the sidebar shows', () => {
  const ws: Workspace[] = [{ id: 'w1', name: 'Workspace 1', kind: 'personal' }];
  const nested: Folder = { id: 'g', name: 'Nested', requests: [req('n', 'nested match'), req('x', 'Other')] };
  const folder: Folder = { id: 'f', name: 'Inner', requests: [req('i', 'deep match')], folders: [nested, { id: 'h', name: 'Empty', requests: [req('y', 'Unrelated')] }] };
  const all: Collection[] = [
    { id: 'u', name: 'Unassigned', requests: [req('a', 'List users'), req('b', 'Orders', { method: 'POST' })] },
    { id: 'm', name: 'Mine', workspace_id: 'w1', requests: [], folders: [folder] },
    { id: 'o', name: 'Other', workspace_id: 'w2', requests: [req('c', 'Create', { url: 'https://users.example' })] },
  ];
  const ids = (list: Collection[]) => list.map((c) => c.id);

  it.each([
    ['everything when no workspace exists, whatever is selected', [], 'w1', '', ['u', 'm', 'o']],
    ['everything with none selected', ws, null, '', ['u', 'm', 'o']],
    ['the unassigned ones beside the selected workspace', ws, 'w1', '', ['u', 'm']],
    ['collections keeping a matching request, by name, method or URL', [], null, ' USERS ', ['u', 'o']],
    ['a collection by its own name', [], null, 'mine', ['m']],
    ['a collection whose only match sits in a folder', [], null, 'deep', ['m']],
    ['a collection whose only match sits two folders down', [], null, 'NESTED MATCH', ['m']],
    ['nothing when nothing matches', [], null, 'no such request', []],
  ])('%s', (_, workspaces, selected, search, expected) => {
    expect(ids(sidebar_view(all, workspaces, selected, search).collections)).toEqual(expected);
  });

  it('keeps the matches at every depth and the folders holding them, and names what holds a match', () => {
    const view = sidebar_view(all, [], null, 'match');
    const [mine] = view.collections;
    expect(mine.folders?.map((f) => f.id)).toEqual(['f']);
    expect(mine.folders?.[0].requests.map((r) => r.id)).toEqual(['i']);
    expect(mine.folders?.[0].folders?.map((f) => [f.id, f.requests.map((r) => r.id)])).toEqual([['g', ['n']]]);
    expect([...view.holding].sort()).toEqual(['f', 'g', 'm']);
    // The stored collection is left as it was.
    expect(all[1].folders?.[0].folders).toHaveLength(2);
    expect(sidebar_view(all, [], null, 'mine').holding.size).toBe(0);
    expect(sidebar_view(all, [], null, '  ').holding.size).toBe(0);
  });

  it('keeps the folders of a collection found by its name whole, filtering only its top-level requests', () => {
    const named: Collection = { id: 'n', name: 'Billing', requests: [req('t1', 'Billing summary'), req('t2', 'Ping')], folders: [folder] };
    const [shown] = sidebar_view([named], [], null, 'billing').collections;
    expect(shown.requests.map((r) => r.id)).toEqual(['t1']);
    expect(shown.folders).toBe(named.folders);
    // A match inside still opens the folder holding it.
    expect([...sidebar_view([{ ...named, name: 'Match book' }], [], null, 'match').holding].sort()).toEqual(['f', 'g', 'n']);
    expect(sidebar_view([{ ...named, name: 'Match book' }], [], null, 'match').collections[0].folders).toBe(named.folders);
  });

  it('keeps only the matching top-level requests, and counts only assigned collections', () => {
    expect(sidebar_view(all, [], null, 'post').collections[0].requests.map((r) => r.id)).toEqual(['b']);
    expect(count_in_workspace(all, 'w1')).toBe(1);
    expect(count_in_workspace(all, 'w3')).toBe(0);
    expect(filter_by_workspace(all, 'w2', true).map((c) => c.id)).toEqual(['u', 'o']);
  });
});

describe('small rules of the rail', () => {
  it.each([
    [200, '200', true],
    [101, '101', true],
    [0, '—', false],
    [500, '500', false],
    [404, '404', false],
  ])('history status %i shows as %s, success %s', (status, text, ok) => {
    expect(history_status(status)).toEqual({ text, ok });
  });

  it('hides only an http or https scheme, and knows WebSocket entries', () => {
    expect(history_url('https://api.example/x')).toBe('api.example/x');
    expect(history_url('HTTP://api.example')).toBe('api.example');
    expect(history_url('ws://echo.example')).toBe('ws://echo.example');
    expect([is_websocket_entry('WSS://x'), is_websocket_entry('ws://x'), is_websocket_entry('https://x')]).toEqual([true, true, false]);
  });

  it.each([
    ['Orders API', 'Orders-API'],
    ['a/b c', 'a-b-c'],
    ['keep_this.v2-ok', 'keep_this.v2-ok'],
    ['Café  (draft)', 'Caf-draft-'],
  ])('exports %s by default under %s', (name, base) => {
    expect(file_name_base(name)).toBe(base);
  });

  it('writes own files indented by two spaces without a final line break', () => {
    expect(json_file_text({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
  });

  it('asks with the numbers and quotes the operations use', () => {
    expect(delete_collection_question('Billing', 4)).toBe('Delete collection "Billing" and its 4 requests?');
    expect(delete_folder_question('Empty', 0)).toBe('Delete folder "Empty"?');
    expect(delete_folder_question('One', 1)).toBe('Delete folder "One" and its 1 request?');
    expect(deleted_request('Get user')).toBe('Deleted “Get user”');
    expect(deleted_request(null)).toBe('Deleted request');
    expect([cleared_history(1), cleared_history(3)]).toEqual(['Cleared 1 history item', 'Cleared 3 history items']);
  });
});

describe('the copy-to choices', () => {
  const c: Collection = {
    id: 'c',
    name: 'C',
    requests: [],
    folders: [{ id: 'f', name: 'F', requests: [], folders: [{ id: 'g', name: 'G', requests: [] }] }, { id: 'h', name: 'H', requests: [] }],
  };
  it('offers no folder of the copied folder itself in its own collection', () => {
    const folder = c.folders![0];
    expect(folder_options({ kind: 'folder', collectionId: 'c', folder }, c).map((o) => o.label)).toEqual(['H']);
    expect(folder_options({ kind: 'folder', collectionId: 'other', folder }, c).map((o) => o.label)).toEqual(['F', 'F / G', 'H']);
  });

  it('starts from the item’s own collection, else the first, else a new one', () => {
    const request = { kind: 'request' as const, collectionId: 'c', request: req('r', 'R') };
    expect(initial_collection(request, [{ id: 'x', name: 'X', requests: [] }, c])).toBe('c');
    expect(initial_collection({ ...request, collectionId: 'gone' }, [c])).toBe('c');
    expect(initial_collection(request, [])).toBe('__new__');
  });
});
