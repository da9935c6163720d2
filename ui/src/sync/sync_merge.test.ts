import { describe, expect, it } from 'vitest';
import type { RemoteDoc } from '../bridge';
import { remote, stored_collection } from './test_documents';
import type { Collection, Environment, Workspace } from '../workspace/document';
import {
  adopt_pulled_collections,
  adopt_pulled_environments,
  canonical_json,
  collection_fingerprint,
  collection_sync_doc,
  environment_fingerprint,
  environment_sync_doc,
  equals_pulled,
  merge_pulled_workspaces,
  workspace_list_fingerprint,
} from './sync_merge';

const coll = stored_collection;

describe('canonical JSON and fingerprints', () => {
  it.each([
    ['keys sorted at every depth', { b: { d: 1, c: [{ z: 1, a: 2 }] }, a: null }, '{"a":null,"b":{"c":[{"a":2,"z":1}],"d":1}}'],
    ['undefined members left out as JSON leaves them out', { a: undefined, b: 'x' }, '{"b":"x"}'],
    ['texts escaped as JSON escapes them', { 'k"': 'line\n' }, '{"k\\"":"line\\n"}'],
    ['scalars as they are', [1, true, 'x', null], '[1,true,"x",null]'],
  ])('%s', (_, value, text) => {
    expect(canonical_json(value)).toBe(text);
  });

  it('does not change with the order the keys were written in', () => {
    const a = coll('c1', 'Billing', { docs: 'x', workspace_id: 'w' });
    const b = { workspace_id: 'w', docs: 'x', ...coll('c1', 'Billing') } as Collection;
    expect(collection_fingerprint(a)).toBe(collection_fingerprint(b));
  });

  it('ignores the bookkeeping keys and nothing else', () => {
    const base = coll('c1', 'Billing');
    const kept = { ...base, sync: true, sync_version: 4, shared: false, shared_role: null };
    expect(collection_fingerprint(kept)).toBe(collection_fingerprint(base));
    expect(collection_fingerprint({ ...base, cookie_jar: true })).not.toBe(collection_fingerprint(base));
    expect(Object.keys(collection_sync_doc(kept))).not.toContain('sync');
    const env: Environment = { id: 'e1', name: 'Prod', vars: [['a', '1']], meta: { a: { secret: true } }, sync: true, sync_version: 2 };
    expect(environment_sync_doc(env)).toEqual({ id: 'e1', name: 'Prod', vars: [['a', '1']], meta: { a: { secret: true } } });
    expect(environment_fingerprint(env)).toBe(environment_fingerprint({ ...env, sync: false, sync_version: 9 }));
  });

  it('reads a missing workspace list as an empty one', () => {
    expect(workspace_list_fingerprint(undefined)).toBe(workspace_list_fingerprint([]));
  });
});

describe('adopting pulled collections', () => {
  const local = coll('c1', 'Billing', { sync: true, sync_version: 3 });
  const pushed = collection_sync_doc(local);

  it.each([
    ['another version replaces the local copy', [remote('collection', { ...pushed, name: 'Billing v2' }, 4)], 1, 'Billing v2', 4],
    ['equal content at another version counts as one adoption', [remote('collection', pushed, 4)], 1, 'Billing', 4],
    ['equal content and version is left alone', [remote('collection', pushed, 3)], 0, 'Billing', 3],
    ['other content at the same version keeps the unpushed edits', [remote('collection', { ...pushed, name: 'Server' }, 3)], 0, 'Billing', 3],
    ['documents of another kind are skipped', [remote('environment', pushed, 9)], 0, 'Billing', 3],
    ['a document whose doc has no id is skipped', [remote('collection', { name: 'x' }, 9)], 0, 'Billing', 3],
    ['a document whose doc has no name is refused by the entry checks', [remote('collection', { id: 'c1' }, 9)], 0, 'Billing', 3],
  ])('%s', (_, pulled, adopted, name, version) => {
    const result = adopt_pulled_collections([local], pulled);
    expect(result.adopted).toBe(adopted);
    expect(result.collections).toHaveLength(1);
    expect(result.collections[0].name).toBe(name);
    expect(result.collections[0].sync_version).toBe(version);
  });

  it('appends a new id, brings back a locally deleted one, and puts pulled records into the store shape', () => {
    const result = adopt_pulled_collections([local], [remote('collection', { id: 'c2', name: 'Users', requests: [{ id: 'r', name: 'Get', headers: 'bad' }] }, 1)]);
    expect(result.adopted).toBe(1);
    expect(result.collections.map((c) => c.id)).toEqual(['c1', 'c2']);
    const added = result.collections[1];
    expect(added).toMatchObject({ sync: true, sync_version: 1, shared: false, shared_role: null, variables: [], bearer: null });
    expect(added.requests[0]).toMatchObject({ method: 'GET', headers: [], params: [] });
  });

  it('takes a shared document as a read-only mirror with its role', () => {
    const result = adopt_pulled_collections([], [remote('collection', { id: 's1', name: 'Team API', requests: [] }, 7, { shared: true, role: 'EDITOR' })]);
    expect(result.collections[0]).toMatchObject({ sync: false, sync_version: 7, shared: true, shared_role: 'EDITOR' });
  });

  it('replaces a local item whose sync is off when the server holds its id', () => {
    const unsynced = coll('c1', 'Billing');
    const result = adopt_pulled_collections([unsynced], [remote('collection', pushed, 1)]);
    expect(result.adopted).toBe(1);
    expect(result.collections[0].sync).toBe(true);
  });
});

describe('adopting pulled environments', () => {
  it('adopts by version with sync on and leaves other kinds alone', () => {
    const local: Environment = { id: 'e1', name: 'Prod', vars: [], sync: true, sync_version: 1 };
    const pulled = [remote('environment', { id: 'e1', name: 'Prod', vars: [['host', 'x']] }, 2), remote('collection', { id: 'e1', name: 'C' }, 5)];
    const result = adopt_pulled_environments([local], pulled);
    expect(result.adopted).toBe(1);
    expect(result.environments).toEqual([{ id: 'e1', name: 'Prod', vars: [['host', 'x']], sync: true, sync_version: 2 }]);
  });
});

describe('equals_pulled', () => {
  const local = coll('c1', 'Billing', { sync: true, sync_version: 3 });
  it.each([
    ['the same content and version', remote('collection', collection_sync_doc(local), 3), true],
    ['the same content at another version', remote('collection', collection_sync_doc(local), 4), false],
    ['other content', remote('collection', { ...collection_sync_doc(local), name: 'x' }, 3), false],
  ])('%s', (_, pulled, equal) => {
    expect(equals_pulled('collection', local, [pulled])).toBe(equal);
  });
});

describe('merging the pulled workspace list', () => {
  const A: Workspace = { id: 'A', name: 'Alpha', kind: 'personal' };
  const B: Workspace = { id: 'B', name: 'Beta', kind: 'personal' };

  it.each([
    ['no workspace document', [], [A, B], false, null],
    ['a document without a list', [remote('workspace', { other: 1 }, 4)], [A, B], false, 4],
    [
      'a pulled entry replaces its id in place and new ids go to the end',
      [remote('workspace', { workspaces: [{ id: 'B', name: 'Beta 2', kind: 'team' }, { id: 'C', name: 'Gamma' }, { name: 'no id' }] }, 5)],
      [A, { id: 'B', name: 'Beta 2', kind: 'team' }, { id: 'C', name: 'Gamma', kind: 'personal' }],
      true,
      5,
    ],
    ['the same list is no change', [remote('workspace', { workspaces: [B] }, 6)], [A, B], false, 6],
    [
      'only the first of two documents counts',
      [remote('workspace', { workspaces: [] }, 1), remote('workspace', { workspaces: [{ id: 'Z', name: 'Z' }] }, 2)],
      [A, B],
      false,
      1,
    ],
  ])('%s', (_, pulled, list, changed, version) => {
    expect(merge_pulled_workspaces([A, B], pulled as RemoteDoc[])).toEqual({ workspaces: list, changed, version });
  });
});
