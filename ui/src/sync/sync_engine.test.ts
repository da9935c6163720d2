// The sync scheduling under a fake clock, against fake commands and a document
// held in a variable the way the app state holds it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PushOutcome, RemoteDoc, SyncPush } from '../bridge';
import type { Environment, StoreDoc } from '../workspace/document';
import { PUSH_DELAY_MS, SyncEngine } from './sync_engine';
import { collection_sync_doc } from './sync_merge';
import { remote, stored_collection } from './test_documents';

const coll = stored_collection;

interface Harness {
  engine: SyncEngine;
  doc: () => StoreDoc;
  edit: (fn: (d: StoreDoc) => StoreDoc) => void;
  pushes: SyncPush[];
  logs: [boolean, string][];
  answer: (fn: (push: SyncPush) => Promise<PushOutcome>) => void;
  pulled: (docs: RemoteDoc[] | Error) => void;
  reloadFails: (fails: boolean) => void;
  removes: string[];
  counts: { pulls: number };
  removeFails: () => void;
}

function harness(start: Partial<StoreDoc>): Harness {
  let doc: StoreDoc = { collections: [], environments: [], history: [], globals: [], ...start };
  const pushes: SyncPush[] = [];
  const logs: [boolean, string][] = [];
  const removes: string[] = [];
  let push_answer = (p: SyncPush): Promise<PushOutcome> => Promise.resolve({ status: 'ok', version: (p.baseVersion ?? 0) + 1 });
  let pull_answer: RemoteDoc[] | Error = [];
  let reload_fails = false;
  let remove_fails = false;
  const counts = { pulls: 0 };
  let engine: SyncEngine;
  const edit = (fn: (d: StoreDoc) => StoreDoc) => {
    doc = fn(doc);
    engine.changed(true);
  };
  engine = new SyncEngine({
    commands: {
      pull: () => (++counts.pulls, pull_answer instanceof Error ? Promise.reject(pull_answer) : Promise.resolve(pull_answer)),
      push: (p) => {
        pushes.push(p);
        return push_answer(p);
      },
      remove: (id, kind) => {
        removes.push(`${kind}:${id}`);
        return remove_fails ? Promise.reject('http error: sync delete returned 404 Not Found') : Promise.resolve(null);
      },
    },
    document: {
      current: () => doc,
      reload: () => Promise.resolve(!reload_fails),
      apply: edit,
      commit: (fn) => {
        edit(fn);
        return true;
      },
    },
    log: (ok, message) => logs.push([ok, message]),
    onSyncing: () => {},
  });
  // Signed in, no step-up pending, as the app says on its first render.
  engine.changed(true);
  return {
    engine,
    doc: () => doc,
    edit,
    pushes,
    logs,
    removes,
    counts,
    answer: (fn) => (push_answer = fn),
    pulled: (docs) => (pull_answer = docs),
    reloadFails: (fails) => (reload_fails = fails),
    removeFails: () => (remove_fails = true),
  };
}

const rename = (id: string, name: string) => (d: StoreDoc): StoreDoc => ({
  ...d,
  collections: d.collections.map((c) => (c.id === id ? { ...c, name } : c)),
});

/** Lets every settled promise's callbacks run, without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the push timer', () => {
  it('pushes once, 1.5 s after the last of two edits 1 s apart, with the base version', async () => {
    const synced = coll('c1', 'Billing', { sync: true, sync_version: 2, workspace_id: 'w1' });
    const h = harness({ collections: [synced] });
    h.pulled([remote('collection', collection_sync_doc(synced), 2)]);
    await h.engine.pull(false);
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes).toEqual([]);

    h.edit(rename('c1', 'Billing 2'));
    await vi.advanceTimersByTimeAsync(1000);
    h.edit(rename('c1', 'Billing 3'));
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS - 1);
    expect(h.pushes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pushes).toHaveLength(1);
    expect(h.pushes[0]).toMatchObject({ clientId: 'c1', kind: 'collection', name: 'Billing 3', folder: 'w1', baseVersion: 2 });
    expect(h.pushes[0].doc).not.toHaveProperty('sync');
    expect(h.doc().collections[0].sync_version).toBe(3);

    // The version the answer brought is no edit: nothing more goes.
    await vi.advanceTimersByTimeAsync(10 * PUSH_DELAY_MS);
    expect(h.pushes).toHaveLength(1);
  });

  it.each([
    ['an item whose sync is off', coll('c1', 'Local')],
    ['a shared mirror', coll('c1', 'Team', { sync: false, shared: true, shared_role: 'VIEWER' })],
  ])('pushes nothing for %s', async (_, item) => {
    const h = harness({ collections: [item] });
    await h.engine.pull(false);
    h.edit(rename('c1', 'Changed'));
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes).toEqual([]);
  });

  it('pushes nothing while signed out or with step-up pending, nor before the first pull ended', async () => {
    const h = harness({ collections: [coll('c1', 'Billing', { sync: true })] });
    h.engine.changed(false);
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    h.engine.changed(true);
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes).toEqual([]);
    await h.engine.pull(false);
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes.map((p) => p.name)).toEqual(['Billing']);
  });

  it('pushes the workspace list once something syncs and the list changed', async () => {
    const h = harness({ collections: [coll('c1', 'Billing', { sync: true })], workspaces: [{ id: 'w', name: 'W', kind: 'personal' }] });
    await h.engine.pull(false);
    h.edit((d) => ({ ...d, workspaces: [{ id: 'w', name: 'W2', kind: 'personal' }] }));
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    const list = h.pushes.find((p) => p.kind === 'workspace');
    expect(list).toEqual({ clientId: 'workspaces', kind: 'workspace', name: 'Workspaces', folder: null, doc: { workspaces: [{ id: 'w', name: 'W2', kind: 'personal' }] }, baseVersion: null });
  });
});

describe('push answers', () => {
  const synced = () => coll('c1', 'Billing', { sync: true, sync_version: 1 });

  async function pushed_once(h: Harness) {
    await h.engine.pull(false);
    h.edit(rename('c1', 'Edited'));
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
  }

  it('adopts the server copy of a conflict and says so', async () => {
    const h = harness({ collections: [synced()] });
    h.answer(() => Promise.resolve({ status: 'conflict', current: remote('collection', { id: 'c1', name: 'From elsewhere', requests: [] }, 5) }));
    await pushed_once(h);
    expect(h.doc().collections[0]).toMatchObject({ name: 'From elsewhere', sync: true, sync_version: 5 });
    expect(h.logs).toContainEqual([true, 'Edited was updated on another device — adopted the newer copy']);
    await vi.advanceTimersByTimeAsync(10 * PUSH_DELAY_MS);
    expect(h.pushes).toHaveLength(1);
  });

  it('switches sync off on the refusal of a plaintext secret', async () => {
    const h = harness({ collections: [synced()] });
    h.answer(() => Promise.reject('http error: sync push returned 422 — {"error":"not_refs_only","findings":["token"]}'));
    await pushed_once(h);
    expect(h.doc().collections[0].sync).toBe(false);
    expect(h.doc().collections[0]).not.toHaveProperty('sync_version');
    expect(h.logs[h.logs.length - 1]?.[1]).toMatch(/^can't sync collection "Edited" — it has a plaintext secret \(token\) in a request\./);
  });

  it('pushes the same content again after a failure that was neither ok nor conflict', async () => {
    const h = harness({ collections: [synced()] });
    h.answer(() => Promise.reject('http error: connection refused'));
    await pushed_once(h);
    expect(h.logs[h.logs.length - 1]).toEqual([false, 'sync push failed for collection "Edited": http error: connection refused']);
    h.answer((p) => Promise.resolve({ status: 'ok', version: (p.baseVersion ?? 0) + 1 }));
    h.engine.changed(true);
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes.map((p) => p.name)).toEqual(['Edited', 'Edited']);
    expect(h.doc().collections[0].sync_version).toBe(2);
  });

  it('never sends a document that holds a literal secret and keeps it local', async () => {
    const env: Environment = { id: 'e1', name: 'Prod', vars: [['api_key', 'sk_test_abc']], sync: true, sync_version: 1 };
    const h = harness({ environments: [env] });
    await h.engine.pull(false);
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes).toEqual([]);
    expect(h.doc().environments[0].sync).toBe(false);
    expect(h.logs[h.logs.length - 1]?.[1]).toMatch(/^can't sync environment "Prod" — it has a plaintext secret \(api_key\) in a variable\./);
  });

  it('waits for an item’s answer before pushing it again, so the next push carries the new version', async () => {
    const h = harness({ collections: [synced()] });
    let release: (o: PushOutcome) => void = () => {};
    h.answer(() => new Promise((r) => (release = r)));
    await pushed_once(h);
    h.edit(rename('c1', 'Again'));
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes).toHaveLength(1);
    h.answer((p) => Promise.resolve({ status: 'ok', version: (p.baseVersion ?? 0) + 1 }));
    release({ status: 'ok', version: 2 });
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes.map((p) => [p.name, p.baseVersion])).toEqual([['Edited', 1], ['Again', 2]]);
  });
});

describe('pulls', () => {
  it('marks what equals the vault and pushes later what kept unpushed edits', async () => {
    const same = coll('c1', 'Same', { sync: true, sync_version: 3 });
    const edited = coll('c2', 'Edited offline', { sync: true, sync_version: 3 });
    const h = harness({ collections: [same, edited] });
    h.pulled([remote('collection', collection_sync_doc(same), 3), remote('collection', { ...collection_sync_doc(edited), name: 'Server' }, 3)]);
    await h.engine.pull(false);
    expect(h.doc().collections.map((c) => c.name)).toEqual(['Same', 'Edited offline']);
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS);
    expect(h.pushes.map((p) => [p.name, p.baseVersion])).toEqual([['Edited offline', 3]]);
  });

  it('adopts newer copies and logs what came', async () => {
    const h = harness({ collections: [coll('c1', 'Old', { sync: true, sync_version: 1 })] });
    h.pulled([remote('collection', { id: 'c1', name: 'New' }, 2), remote('workspace', { workspaces: [{ id: 'w', name: 'W' }] }, 4)]);
    await h.engine.pull(false);
    expect(h.doc().collections[0]).toMatchObject({ name: 'New', sync_version: 2 });
    expect(h.logs).toEqual([[true, 'pulled 1 collection, workspaces from your vault']]);
  });

  it.each([
    ['an announced pull of an empty vault', true, [], [[true, 'syncing from your vault…'], [true, 'nothing synced to your vault yet — enable “Sync to vault” on a collection']]],
    ['a quiet pull of an empty vault', false, [], []],
    ['a pull refused for a second factor', false, new Error('step_up_required: verify a second factor'), [[false, 'sync paused — verify a second factor to resume']]],
  ])('%s', async (_, announced, answer, logs) => {
    const h = harness({});
    h.pulled(answer as RemoteDoc[] | Error);
    await h.engine.pull(announced);
    expect(h.logs).toEqual(logs);
  });

  it('ends at a failed reload without asking the server', async () => {
    const h = harness({});
    h.pulled([remote('collection', { id: 'x', name: 'X' }, 1)]);
    h.reloadFails(true);
    await h.engine.pull(true);
    expect(h.doc().collections).toEqual([]);
    expect(h.counts.pulls).toBe(0);
    expect(h.logs).toEqual([[true, 'syncing from your vault…']]);
  });

  it('runs one pull at a time and pushes nothing while it runs', async () => {
    const h = harness({ collections: [coll('c1', 'Billing', { sync: true })] });
    await h.engine.pull(false);
    h.edit(rename('c1', 'x'));
    const first = h.engine.pull(false);
    expect(h.engine.pullRunning).toBe(true);
    h.engine.pushDue();
    expect(h.pushes).toEqual([]);
    await first;
    await settle();
  });
});

describe('the sync switch', () => {
  it('switching on pushes at once and logs; switching off deletes, logs, then logs the failed delete', async () => {
    const h = harness({ collections: [coll('c1', 'Billing')] });
    await h.engine.pull(false);
    h.engine.toggle('collection', 'c1', true);
    await settle();
    expect(h.pushes.map((p) => [p.clientId, p.baseVersion])).toEqual([['c1', null]]);
    expect(h.doc().collections[0]).toMatchObject({ sync: true, sync_version: 1 });
    h.removeFails();
    h.engine.toggle('collection', 'c1', false);
    await settle();
    expect(h.doc().collections[0].sync).toBe(false);
    expect(h.doc().collections[0]).not.toHaveProperty('sync_version');
    expect(h.removes).toEqual(['collection:c1']);
    expect(h.logs).toEqual([
      [true, 'syncing "Billing" to your vault'],
      [true, 'stopped syncing "Billing"'],
      [false, 'stop-sync failed: http error: sync delete returned 404 Not Found'],
    ]);
  });
});
