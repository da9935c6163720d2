// When synchronisation runs and what its answers do to the document: one pull
// at a time (reload, fetch, adopt), pushes 1.5 s after the last change of the
// collections, environments or workspace list, and the per-item switch. Every
// answer is applied to the document of the moment it arrives. The marks say
// what was last pushed or pulled; an item whose fingerprint equals its mark is
// not pushed again. A mark is recorded only on an "ok" or a "conflict" answer,
// so an item whose push failed for any other reason goes again with the next
// push. Plain TypeScript over handed-in commands and document access, so the
// rules run under a fake clock in the tests.
import { is_not_refs_only, type PushOutcome, type RemoteDoc, type SyncPush } from '../bridge';
import type { Collection, Environment, StoreDoc, Workspace } from '../workspace/document';
import { literal_credentials } from './literal_secrets';
import {
  WORKSPACE_LIST,
  adopt_pulled_collections,
  adopt_pulled_environments,
  collection_sync_doc,
  conflict_copy,
  environment_sync_doc,
  equals_pulled,
  fingerprint_of,
  merge_pulled_workspaces,
  unite_workspaces,
  workspace_list_doc,
  workspace_list_fingerprint,
  type SyncKind,
} from './sync_merge';
import * as say from './sync_messages';

export const PUSH_DELAY_MS = 1500;

export interface SyncCommands {
  pull: () => Promise<RemoteDoc[]>;
  push: (push: SyncPush) => Promise<PushOutcome>;
  remove: (clientId: string, kind: string) => Promise<unknown>;
}

export interface SyncDocument {
  current: () => StoreDoc;
  /** Reloads the document from the store; false when that failed (the document on screen stays). */
  reload: () => Promise<boolean>;
  /** A change of the sync's own (versions, adopted copies): saved like any other, a refusal or failed save ignored. */
  apply: (change: (doc: StoreDoc) => StoreDoc) => void;
  /** A change the user asked for; false when it was refused. */
  commit: (change: (doc: StoreDoc) => StoreDoc) => boolean;
}

export interface SyncPeers {
  commands: SyncCommands;
  document: SyncDocument;
  log: (ok: boolean, message: string) => void;
  /** Told when a pull starts and ends. */
  onSyncing: (running: boolean) => void;
}

type Item = Collection | Environment;

const list_of = (doc: StoreDoc, kind: SyncKind): Item[] => (kind === 'collection' ? doc.collections : doc.environments);

function with_items(doc: StoreDoc, kind: SyncKind, fn: (item: Item) => Item, id: string): StoreDoc {
  const map = (item: Item) => (item.id === id ? fn(item) : item);
  return kind === 'collection'
    ? { ...doc, collections: doc.collections.map((c) => map(c) as Collection) }
    : { ...doc, environments: doc.environments.map((e) => map(e) as Environment) };
}

function sync_off(item: Item): Item {
  const next: Item = { ...item, sync: false };
  delete next.sync_version;
  return next;
}

const is_synced = (item: Item) => item.sync === true && (item as Collection).shared !== true;

export class SyncEngine {
  private readonly marks: Record<SyncKind, Map<string, string>> = { collection: new Map(), environment: new Map() };
  private workspaceMark: string | null = null;
  private listVersion: number | null = null;
  private pulling = false;
  /** A pull has ended since the last reset: until then the marks are not known and nothing is pushed. */
  private pulled = false;
  private allowed = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly inFlight = new Set<string>();
  private skipped = false;

  constructor(private readonly peers: SyncPeers) {}

  get pullRunning(): boolean {
    return this.pulling;
  }

  /** Forgets the marks and the workspace list version (a sign-out, another user). */
  reset(): void {
    this.cancel();
    this.marks.collection.clear();
    this.marks.environment.clear();
    this.workspaceMark = null;
    this.listVersion = null;
    this.pulled = false;
  }

  /** Something the pushes depend on changed: the timer starts again, if pushes are allowed at all. */
  changed(allowed: boolean): void {
    this.allowed = allowed;
    this.arm();
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(): void {
    this.cancel();
    if (!this.allowed) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.pushDue();
    }, PUSH_DELAY_MS);
  }

  // ---- pull ----

  async pull(announced: boolean): Promise<void> {
    if (this.pulling) return;
    this.pulling = true;
    this.peers.onSyncing(true);
    try {
      if (announced) this.peers.log(true, say.SYNCING_LINE);
      if (!(await this.peers.document.reload())) return;
      let remote: RemoteDoc[];
      try {
        remote = await this.peers.commands.pull();
      } catch (e) {
        this.peers.log(false, say.pull_failed_message(e));
        return;
      }
      this.adopt(Array.isArray(remote) ? remote : [], announced);
    } finally {
      this.pulling = false;
      this.pulled = true;
      this.peers.onSyncing(false);
      this.arm();
    }
  }

  private adopt(remote: RemoteDoc[], announced: boolean): void {
    const now = this.peers.document.current();
    const collections = adopt_pulled_collections(now.collections, remote);
    const environments = adopt_pulled_environments(now.environments, remote);
    const workspaces = merge_pulled_workspaces(now.workspaces ?? [], remote);
    if (workspaces.version !== null) this.listVersion = workspaces.version;
    let result = now;
    if (collections.adopted > 0 || environments.adopted > 0 || workspaces.changed) {
      result = { ...now, collections: collections.collections, environments: environments.environments };
      if (workspaces.changed) result.workspaces = workspaces.workspaces;
      const next = result;
      this.peers.document.apply(() => next);
      this.peers.log(true, say.pulled_message(collections.adopted, environments.adopted, workspaces.changed) ?? '');
    } else if (announced) {
      this.peers.log(true, say.up_to_date_message(remote.length));
    }
    this.record_pulled(result, remote);
  }

  private record_pulled(doc: StoreDoc, remote: RemoteDoc[]): void {
    for (const kind of ['collection', 'environment'] as const) {
      for (const item of list_of(doc, kind)) {
        if (!is_synced(item)) continue;
        if (equals_pulled(kind, item, remote)) this.marks[kind].set(item.id, fingerprint_of(kind, item));
        else this.marks[kind].delete(item.id);
      }
    }
    this.workspaceMark = workspace_list_fingerprint(doc.workspaces);
  }

  // ---- push ----

  /** The timer fired: every synchronised item that changed since its mark goes, side by side. */
  pushDue(): void {
    if (this.pulling || !this.pulled) return;
    const doc = this.peers.document.current();
    let any_synced = false;
    for (const kind of ['collection', 'environment'] as const) {
      for (const item of list_of(doc, kind)) {
        if (!is_synced(item)) continue;
        any_synced = true;
        if (fingerprint_of(kind, item) !== this.marks[kind].get(item.id)) void this.pushItem(kind, item);
      }
    }
    const list = doc.workspaces ?? [];
    if (any_synced && list.length > 0 && workspace_list_fingerprint(list) !== this.workspaceMark) void this.pushWorkspaces(list);
  }

  async pushItem(kind: SyncKind, item: Item): Promise<void> {
    const key = `${kind}:${item.id}`;
    if (this.inFlight.has(key)) {
      // One push of an item at a time: its answer brings the version the next one needs.
      this.skipped = true;
      return;
    }
    const doc = kind === 'collection' ? collection_sync_doc(item as Collection) : environment_sync_doc(item as Environment);
    const findings = literal_credentials(kind, doc);
    if (findings.length > 0) {
      this.keepLocal(kind, item.id);
      this.peers.log(false, say.plaintext_secret_message(kind, item.name, findings));
      return;
    }
    this.inFlight.add(key);
    try {
      const outcome = await this.peers.commands.push({
        clientId: item.id,
        kind,
        name: item.name,
        folder: item.workspace_id ?? null,
        doc: doc as SyncPush['doc'],
        baseVersion: item.sync_version ?? null,
      });
      this.pushed(kind, item, outcome);
    } catch (e) {
      if (is_not_refs_only(e)) this.keepLocal(kind, item.id);
      this.peers.log(false, say.sync_refusal_message(kind, item.name, e));
    } finally {
      this.inFlight.delete(key);
      if (this.skipped) {
        this.skipped = false;
        this.arm();
      }
    }
  }

  private pushed(kind: SyncKind, item: Item, outcome: PushOutcome): void {
    if (outcome?.status === 'conflict' && outcome.current) {
      const copy = conflict_copy<Item>(kind, outcome.current);
      if (copy === null) return;
      this.peers.document.apply((d) => with_items(d, kind, () => copy, item.id));
      this.marks[kind].set(item.id, fingerprint_of(kind, copy));
      this.peers.log(true, say.adopted_message(kind, item.name));
    } else if (outcome?.status === 'ok') {
      const version = typeof outcome.version === 'number' ? outcome.version : item.sync_version;
      if (version !== undefined) this.peers.document.apply((d) => with_items(d, kind, (x) => ({ ...x, sync_version: version }), item.id));
      this.marks[kind].set(item.id, fingerprint_of(kind, item));
    }
  }

  /** Sync switched off for an item that holds a plaintext secret: it stays on this machine. */
  private keepLocal(kind: SyncKind, id: string): void {
    this.peers.document.apply((d) => with_items(d, kind, sync_off, id));
    this.marks[kind].delete(id);
  }

  async pushWorkspaces(list: Workspace[]): Promise<void> {
    try {
      const outcome = await this.peers.commands.push({
        ...WORKSPACE_LIST,
        folder: null,
        doc: workspace_list_doc(list),
        baseVersion: this.listVersion,
      });
      if (outcome?.status === 'conflict' && outcome.current) {
        const incoming = (outcome.current.doc as { workspaces?: unknown } | null)?.workspaces;
        const merged = unite_workspaces(this.peers.document.current().workspaces ?? [], incoming);
        this.listVersion = outcome.current.version;
        this.peers.document.apply((d) => ({ ...d, workspaces: merged }));
        this.workspaceMark = workspace_list_fingerprint(merged);
      } else if (outcome?.status === 'ok') {
        if (typeof outcome.version === 'number') this.listVersion = outcome.version;
        this.workspaceMark = workspace_list_fingerprint(list);
      }
    } catch (e) {
      this.peers.log(false, say.workspaces_failed(e));
    }
  }

  // ---- the per-item switch ----

  toggle(kind: SyncKind, id: string, on: boolean): void {
    const item = list_of(this.peers.document.current(), kind).find((x) => x.id === id);
    if (!item) return;
    if (on) {
      if (!this.peers.document.commit((d) => with_items(d, kind, (x) => ({ ...x, sync: true }), id))) return;
      this.peers.log(true, say.sync_on_message(kind, item.name));
      const now = list_of(this.peers.document.current(), kind).find((x) => x.id === id);
      if (now) void this.pushItem(kind, now);
      return;
    }
    if (!this.peers.document.commit((d) => with_items(d, kind, sync_off, id))) return;
    this.marks[kind].delete(id);
    this.peers.commands.remove(id, kind).catch((e) => this.peers.log(false, say.stop_sync_failed(e)));
    this.peers.log(true, say.sync_off_message(kind, item.name));
  }
}
