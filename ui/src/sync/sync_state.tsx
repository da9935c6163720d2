// The app's synchronisation with the vault, bound to the app state: the quiet
// pulls the session asks for, the announced pull of the Sync button and the
// palette, the push timer over the document's synchronised parts, and the
// per-item switches. Components reach it through useSync().
import { createContext, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { vaviz_sync_delete, vaviz_sync_pull, vaviz_sync_push } from '../bridge';
import type { AddLog } from '../feedback/feedback_state';
import { useRequiredContext } from '../required_context';
import type { StoreDoc } from '../workspace/document';
import type { WorkspaceState } from '../workspace/workspace_state';
import { SyncEngine } from './sync_engine';
import type { SyncKind } from './sync_merge';
import { SYNC_TAG } from './sync_messages';

export interface Sync {
  /** True while a pull runs. */
  syncing: boolean;
  /** The announced pull. */
  syncNow: () => void;
  toggleSync: (kind: SyncKind, id: string, on: boolean) => void;
}

export interface SyncPeers {
  workspace: WorkspaceState;
  session: { signedInAs: string | null; stepUpPending: boolean; quietPulls: number };
  addLog: AddLog;
}

export function useSyncState({ workspace, session, addLog }: SyncPeers): Sync {
  const [syncing, setSyncing] = useState(false);
  const { commit, current, reload, doc } = workspace;
  const engine = useRef<SyncEngine | null>(null);
  if (engine.current === null) {
    engine.current = new SyncEngine({
      commands: { pull: vaviz_sync_pull, push: vaviz_sync_push, remove: vaviz_sync_delete },
      document: {
        current,
        reload,
        apply: (change: (d: StoreDoc) => StoreDoc) => void commit(change, { quiet: true }),
        commit: (change: (d: StoreDoc) => StoreDoc) => commit(change),
      },
      log: (ok, message) => addLog(ok ? 'request' : 'error', SYNC_TAG, message, { ok }),
      onSyncing: setSyncing,
    });
  }
  const sync = engine.current;
  const { signedInAs, stepUpPending, quietPulls } = session;

  useEffect(() => {
    if (signedInAs === null) sync.reset();
  }, [signedInAs, sync]);

  useEffect(() => {
    if (quietPulls > 0 && signedInAs !== null) void sync.pull(false);
    // A pull is asked for by a new count only, not by a change of who is signed in.
  }, [quietPulls, sync]);

  useEffect(() => {
    sync.changed(signedInAs !== null && !stepUpPending);
  }, [doc.collections, doc.environments, doc.workspaces, signedInAs, stepUpPending, sync]);

  useEffect(() => () => sync.cancel(), [sync]);

  const syncNow = useCallback(() => void sync.pull(true), [sync]);
  const toggleSync = useCallback((kind: SyncKind, id: string, on: boolean) => sync.toggle(kind, id, on), [sync]);

  return useMemo(() => ({ syncing, syncNow, toggleSync }), [syncing, syncNow, toggleSync]);
}

export const SyncContext = createContext<Sync | null>(null);

export function useSync(): Sync {
  return useRequiredContext(SyncContext, 'useSync');
}
