import { describe, expect, it } from 'vitest';
import type { Collection, Folder, SavedRequest } from './document';
import { new_request } from './document';
import {
  count_requests,
  display_name,
  folder_labels,
  inherited_auth,
  move_destinations,
  move_request,
  reorder_folder,
  reorder_list,
  request_path,
  sort_collection,
  unique_name,
  update_request,
  variable_layers,
  walk_requests,
} from './tree';

const req = (id: string, name = id, method = 'GET'): SavedRequest => ({ ...new_request(), id, name, method });
const folder = (id: string, requests: SavedRequest[] = [], folders: Folder[] = [], extra: Partial<Folder> = {}): Folder => ({
  id,
  name: id,
  requests,
  folders,
  ...extra,
});
const coll = (requests: SavedRequest[], folders: Folder[] = [], extra: Partial<Collection> = {}): Collection => ({
  id: 'c',
  name: 'C',
  requests,
  folders,
  ...extra,
});

const ids = (c: Collection) => walk_requests(c).map((e) => e.req.id);
const root_ids = (c: Collection) => c.requests.map((r) => r.id);

// r1 r2 at the root; F1 holds a, with F1a holding b; F2 holds d.
const tree = () => coll([req('r1'), req('r2')], [folder('F1', [req('a')], [folder('F1a', [req('b')])]), folder('F2', [req('d')])]);

describe('walking the tree', () => {
  it('lists the root, then each folder depth first, and knows every path', () => {
    const c = tree();
    expect(ids(c)).toEqual(['r1', 'r2', 'a', 'b', 'd']);
    expect(request_path(c, 'b')?.map((f) => f.id)).toEqual(['F1', 'F1a']);
    expect(request_path(c, 'r1')).toEqual([]);
    expect(request_path(c, 'nope')).toBeNull();
    expect(count_requests(c)).toBe(5);
  });

  it('renames a request inside a folder in place and leaves the original collection as it was', () => {
    const c = tree();
    const renamed = update_request(c, 'b', (r) => ({ ...r, name: 'renamed' }));
    expect(walk_requests(renamed).find((e) => e.req.id === 'b')?.req.name).toBe('renamed');
    expect(ids(renamed)).toEqual(ids(c));
    expect(walk_requests(c).find((e) => e.req.id === 'b')?.req.name).toBe('b');
  });

  it('layers variables from the collection down the path', () => {
    const c = coll([], [folder('F', [req('x')], [], { variables: [['v', 'folder']] })], { variables: [['v', 'coll']] });
    expect(variable_layers(c, request_path(c, 'x') ?? [])).toEqual([[['v', 'coll']], [['v', 'folder']]]);
  });
});

describe('inherited authentication', () => {
  const basic = { username: 'u', password: 'p' };
  const vault = { credential_id: 'k', field: 'f', scheme: 'bearer' };
  it.each([
    ['the root keeps the collection basic credentials', [], { bearer: null, basic, vault: null }],
    ['a folder bearer replaces basic credentials', [folder('f', [], [], { bearer: 'T' })], { bearer: 'T', basic: null, vault: null }],
    ['a folder with both hands down its vault auth only', [folder('f', [], [], { bearer: 'T', vault_auth: vault })], { bearer: null, basic: null, vault }],
    [
      'the nearest folder wins',
      [folder('outer', [], [], { vault_auth: vault }), folder('inner', [], [], { bearer: 'near' })],
      { bearer: 'near', basic: null, vault: null },
    ],
    ['folders that set nothing change nothing', [folder('f')], { bearer: null, basic, vault: null }],
  ])('%s', (_, path, expected) => {
    expect(inherited_auth(coll([], [], { basic_auth: basic }), path as Folder[])).toEqual(expected);
  });
});

describe('moving a request by drag and drop', () => {
  it.each([
    ['the second root request dropped on the first swaps them', 'r2', null, 'r1', ['r2', 'r1']],
    ['the first dropped on the second stays first (it lands before it)', 'r1', null, 'r2', ['r1', 'r2']],
    ['a request dropped on itself changes nothing', 'r1', null, 'r1', ['r1', 'r2']],
    ['an unknown request changes nothing', 'zz', null, 'r1', ['r1', 'r2']],
    ['a folder that does not exist takes nothing out', 'r1', 'gone', null, ['r1', 'r2']],
  ])('%s', (_, id, folderId, before, expectedRoot) => {
    expect(root_ids(move_request(tree(), id, folderId, before))).toEqual(expectedRoot);
  });

  it('appends to a folder when dropped on its head, and moves out of it before a root request', () => {
    const into = move_request(tree(), 'r1', 'F2', null);
    expect(ids(into)).toEqual(['r2', 'a', 'b', 'd', 'r1']);
    const out = move_request(tree(), 'b', null, 'r2');
    expect(ids(out)).toEqual(['r1', 'b', 'r2', 'a', 'd']);
  });
});

describe('reordering', () => {
  it('moves a folder before a sibling, and not before a folder elsewhere', () => {
    expect(reorder_folder(tree(), 'F2', 'F1').folders?.map((f) => f.id)).toEqual(['F2', 'F1']);
    expect(reorder_folder(tree(), 'F2', 'F1a')).toEqual(tree());
    expect(reorder_folder(tree(), 'F1', 'F1')).toEqual(tree());
  });

  it.each([
    ['before the target', 'c', 'a', ['c', 'a', 'b']],
    ['to the end when the target is gone', 'a', 'zz', ['b', 'c', 'a']],
    ['not at all onto itself', 'b', 'b', ['a', 'b', 'c']],
    ['not at all when the item is gone', 'zz', 'a', ['a', 'b', 'c']],
  ])('a flat list moves an item %s', (_, id, target, expected) => {
    expect(reorder_list([{ id: 'a' }, { id: 'b' }, { id: 'c' }], id, target).map((x) => x.id)).toEqual(expected);
  });
});

describe('names', () => {
  it.each([
    ['Users copy', [], 'Users copy'],
    ['Users copy', ['Users copy'], 'Users copy 2'],
    ['Users copy', ['Users copy', 'Users copy 2'], 'Users copy 3'],
    ['Users copy', ['users copy'], 'Users copy'],
  ])('unique_name(%s, %j) is %s', (name, taken, expected) => {
    expect(unique_name(name, taken)).toBe(expected);
  });

  it.each([
    ['Billing (QM-142)', 'Billing'],
    ['Billing (#7)', 'Billing'],
    ['Billing (qm-9 beta)', 'Billing'],
    ['(#12)', '(#12)'],
    ['Billing (v2)', 'Billing (v2)'],
  ])('display_name(%s) is %s', (name, expected) => {
    expect(display_name(name)).toBe(expected);
  });
});

describe('sorting', () => {
  it('by method orders requests GET, POST, PUT, PATCH, DELETE, others, names breaking ties; folders by name', () => {
    const c = coll(
      [req('1', 'zeta', 'delete'), req('2', 'b', 'HEAD'), req('3', 'beta', 'GET'), req('4', 'x', 'PATCH'), req('5', 'Alpha', 'GET'), req('6', 'p', 'POST'), req('7', 'u', 'PUT')],
      [folder('b', [req('8', 'z', 'POST'), req('9', 'a', 'DELETE')]), folder('A'), folder('c')],
    );
    const sorted = sort_collection(c, 'method');
    expect(sorted.requests.map((r) => r.name)).toEqual(['Alpha', 'beta', 'p', 'u', 'x', 'zeta', 'b']);
    expect(sorted.folders?.map((f) => f.name)).toEqual(['A', 'b', 'c']);
    expect(sorted.folders?.[1].requests.map((r) => r.name)).toEqual(['z', 'a']);
    expect(c.requests[0].name).toBe('zeta');
  });

  it('by name ignores case and accents and keeps equal names in their order', () => {
    const c = coll([req('1', 'éclair'), req('2', 'Apple'), req('3', 'eclair'), req('4', 'banana')]);
    expect(sort_collection(c, 'name').requests.map((r) => r.id)).toEqual(['2', '4', '1', '3']);
  });
});

describe('move destinations', () => {
  it('lists every root and folder by label, leaving out what the test excludes', () => {
    const c = { ...tree(), name: 'Billing (QM-1)' };
    expect(folder_labels(c).map((f) => f.label)).toEqual(['F1', 'F1 / F1a', 'F2']);
    const labels = move_destinations([c], (_, f) => f === 'F1a').map((d) => d.label);
    expect(labels).toEqual(['Billing / (root)', 'Billing / F1', 'Billing / F2']);
  });
});
