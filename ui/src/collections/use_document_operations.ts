// The document operations the tree, the workspace switcher, the history rail
// and the copy-to dialog ask for, bound to the app state: each ends in one
// commit, asks first where it must, and offers an undo that puts back the one
// item it removed into the document of the moment of the undo.
import { useMemo } from 'react';
import { useFeedbackActions } from '../feedback/feedback_state';
import type { Collection, Environment, SavedRequest, StoreDoc, WorkspaceKind } from '../workspace/document';
import * as ops from '../workspace/operations';
import { count_requests, find_folder, find_request, type SortMode } from '../workspace/tree';
import { useWorkspace } from '../workspace/workspace_state';
import { COLLECTION_FILE, FOLDER_FILE, REQUEST_FILE, export_json_file } from './exports';
import * as say from './messages';
import type { SidebarCallbacks } from './sidebar_menus';

/** The tree's callbacks this hook carries out (the rest open dialogs or tabs, or belong to other parts). */
export type TreeOperations = Pick<
  SidebarCallbacks,
  | 'onRenameRequest'
  | 'onRenameFolder'
  | 'onRenameCollection'
  | 'onDeleteRequest'
  | 'onDeleteFolder'
  | 'onDeleteCollection'
  | 'onDuplicateRequest'
  | 'onDuplicateFolder'
  | 'onDuplicateCollection'
  | 'onNewFolder'
  | 'onMoveRequestTo'
  | 'onMoveRequestToDest'
  | 'onMoveFolderToDest'
  | 'onReorderCollection'
  | 'onReorderFolder'
  | 'onSortCollection'
  | 'onSetCollectionBearer'
  | 'onSetCollectionVaultAuth'
  | 'onSetCollectionVars'
  | 'onSetCollectionDocs'
  | 'onSetFolderVars'
  | 'onSetFolderBearer'
  | 'onSetCollectionWorkspace'
  | 'onToggleCookieJar'
  | 'onForkCollection'
  | 'onExportCollection'
  | 'onExportFolder'
  | 'onExportRequest'
>;

export interface WorkspaceOperations {
  onSelect: (id: string | null) => void;
  onCreate: (name: string, kind: WorkspaceKind) => void;
  onRename: (id: string, name: string) => void;
  onReorder: (id: string, targetId: string) => void;
  onDelete: (id: string) => void;
}

export interface DocumentOperations {
  tree: TreeOperations;
  workspaces: WorkspaceOperations;
  newCollection: () => void;
  copyTo: (target: ops.CopyTarget, choice: ops.CopyChoice) => void;
  recordHistory: (sent: { method: string; url: string; status: number; duration_ms: number }) => void;
  clearHistory: () => void;
  onAddExample: (cid: string, requestId: string, example: object) => void;
  onDeleteExample: (cid: string, requestId: string, exampleId: string) => void;
  onRenameExample: (cid: string, requestId: string, exampleId: string, name: string) => void;
  /**
   * The import dialog's collections: appended, or put in place of those of the
   * same name when the user says so. `shaped`: checked and in the store's shape
   * already (the import worker did it).
   */
  importCollections: (collections: Collection[], shaped?: boolean) => Promise<void>;
  /** Appends the environment; false when it could not be taken (the error bar says why). */
  importEnvironment: (environment: Environment) => boolean;
}

export function useDocumentOperations(): DocumentOperations {
  const { commit, current, workspaceId, selectWorkspace } = useWorkspace();
  const { askConfirm, showToast, addLog, showError } = useFeedbackActions();

  return useMemo(() => {
    const selected = () => workspaceId || null;
    const apply = (fn: (doc: StoreDoc) => StoreDoc) => void commit(fn);
    const warn = (title: string) => ({ title, kind: 'warning' });

    /** Commits the removal, then offers to put back what it removed. */
    function remove_with_undo<R>(
      removal: (doc: StoreDoc) => { doc: StoreDoc; removed: R | null },
      toast: (removed: R) => string,
      undo: (doc: StoreDoc, removed: R) => StoreDoc,
    ) {
      const { doc, removed } = removal(current());
      if (removed === null || !commit(doc)) return;
      showToast(toast(removed), () => apply((now) => undo(now, removed)));
    }

    /** An undo for an item whose collection may have gone since. */
    const put_back =
      <R extends { cid: string }>(restore: (doc: StoreDoc, removed: R) => { doc: StoreDoc; restored: boolean }, name: (r: R) => string) =>
      (now: StoreDoc, removed: R) => {
        const { doc, restored } = restore(now, removed);
        if (!restored) showToast(say.cannot_restore(name(removed)));
        return doc;
      };

    const tree: TreeOperations = {
      onRenameCollection: (cid, name) => apply((d) => ops.rename_collection(d, cid, name)),
      onRenameFolder: (cid, fid, name) => apply((d) => ops.rename_folder(d, cid, fid, name)),
      onRenameRequest: (cid, rid, name) => apply((d) => ops.rename_request(d, cid, rid, name)),

      onDeleteCollection: async (cid) => {
        const c = ops.find_collection(current(), cid);
        if (!c) return;
        const yes = await askConfirm(say.delete_collection_question(c.name, count_requests(c)), warn('Delete collection'));
        if (!yes) return;
        remove_with_undo(
          (d) => ops.remove_collection(d, cid),
          (r) => say.deleted_collection(r.collection.name),
          ops.restore_collection,
        );
      },
      onDeleteFolder: async (cid, fid) => {
        const c = ops.find_collection(current(), cid);
        const found = c && find_folder(c, fid);
        if (!found) return;
        const yes = await askConfirm(say.delete_folder_question(found.folder.name, count_requests(found.folder)), warn('Delete folder'));
        if (!yes) return;
        remove_with_undo(
          (d) => ops.remove_folder_from(d, cid, fid),
          (r) => say.deleted_folder(r.item.name),
          put_back(ops.restore_folder, (r) => r.item.name),
        );
      },
      onDeleteRequest: (cid, rid) => {
        const c = ops.find_collection(current(), cid);
        const name = (c && find_request(c, rid)?.name) ?? null;
        const { doc, removed } = ops.remove_request(current(), cid, rid);
        if (!commit(doc)) return;
        const restore = put_back(ops.restore_request, (r) => r.item.name);
        showToast(say.deleted_request(name), removed ? () => apply((now) => restore(now, removed)) : undefined);
      },

      onDuplicateCollection: (cid) => apply((d) => ops.duplicate_collection(d, cid)),
      onDuplicateFolder: (cid, fid) => apply((d) => ops.duplicate_folder(d, cid, fid)),
      onDuplicateRequest: (cid, rid) => apply((d) => ops.duplicate_request(d, cid, rid)),
      onForkCollection: (cid) => {
        const c = ops.find_collection(current(), cid);
        if (commit((d) => ops.fork_collection_in(d, cid)) && c) showToast(say.forked(c.name));
      },

      onNewFolder: (cid, parent) => apply((d) => ops.new_folder(d, cid, parent)),
      onMoveRequestTo: (cid, rid, folder, before) => apply((d) => ops.move_request_in(d, cid, rid, folder, before)),
      onMoveRequestToDest: (cid, rid, dest, folder) => apply((d) => ops.move_request_to_dest(d, cid, rid, dest, folder)),
      onMoveFolderToDest: (cid, fid, dest, folder) => apply((d) => ops.move_folder_to(d, cid, fid, dest, folder)),
      onReorderCollection: (id, target) => apply((d) => ops.reorder_collection(d, id, target)),
      onReorderFolder: (cid, fid, target) => apply((d) => ops.reorder_folder_in(d, cid, fid, target)),
      onSortCollection: (cid, mode: SortMode) => apply((d) => ops.sort_collection_in(d, cid, mode)),

      onSetCollectionBearer: (cid, text) => apply((d) => ops.set_collection_bearer(d, cid, text)),
      onSetCollectionVaultAuth: (cid, auth) => apply((d) => ops.set_collection_vault_auth(d, cid, auth)),
      onSetCollectionVars: (cid, vars) => apply((d) => ops.set_collection_vars(d, cid, vars)),
      onSetCollectionDocs: (cid, text) => apply((d) => ops.set_collection_docs(d, cid, text)),
      onSetFolderVars: (cid, fid, vars) => apply((d) => ops.set_folder_vars(d, cid, fid, vars)),
      onSetFolderBearer: (cid, fid, text) => apply((d) => ops.set_folder_bearer(d, cid, fid, text)),
      onSetCollectionWorkspace: (cid, ws) => apply((d) => ops.set_collection_workspace(d, cid, ws)),
      onToggleCookieJar: (cid, on) => {
        const c = ops.find_collection(current(), cid);
        if (commit((d) => ops.set_cookie_jar(d, cid, on)) && c) addLog('request', 'COOKIES', say.cookie_jar_line(on, c.name), { ok: true });
      },

      onExportCollection: (c) => void export_json_file(c, COLLECTION_FILE, showError),
      onExportFolder: (f) => void export_json_file(f, FOLDER_FILE, showError),
      onExportRequest: (r: SavedRequest) => void export_json_file(r, REQUEST_FILE, showError),
    };

    const workspaces: WorkspaceOperations = {
      onSelect: selectWorkspace,
      onCreate: (name, kind) => {
        const made = ops.create_workspace(current(), name, kind);
        if (commit(made.doc)) selectWorkspace(made.workspace.id);
      },
      onRename: (id, name) => apply((d) => ops.rename_workspace(d, id, name)),
      onReorder: (id, target) => apply((d) => ops.reorder_workspace(d, id, target)),
      onDelete: (id) => {
        const { doc, removed } = ops.remove_workspace(current(), id);
        if (!removed || !commit(doc)) return;
        if (selected() === id) selectWorkspace(null);
        showToast(say.deleted_workspace(removed.workspace.name), () => apply((now) => ops.restore_workspace(now, removed)));
      },
    };

    return {
      tree,
      workspaces,
      newCollection: () => apply((d) => ops.add_collection(d, selected())),
      copyTo: (target, choice) => {
        const made = ops.copy_to(current(), target, choice, selected());
        if (!commit(made.doc)) return;
        if (made.select) selectWorkspace(made.select);
        showToast(say.copied(choice.name));
      },
      recordHistory: (sent) => {
        const next = ops.record_history(current(), sent);
        if (next.ok) commit(next.value);
        else showError(next.error);
      },
      clearHistory: () => {
        const { doc, cleared } = ops.clear_history(current());
        if (cleared.length === 0 || !commit(doc)) return;
        showToast(say.cleared_history(cleared.length), () => apply((now) => ops.restore_history(now, cleared)));
      },
      onAddExample: (cid, rid, example) => apply((d) => ops.add_example(d, cid, rid, example)),
      onDeleteExample: (cid, rid, id) => apply((d) => ops.delete_example(d, cid, rid, id)),
      onRenameExample: (cid, rid, id, name) => apply((d) => ops.rename_example(d, cid, rid, id, name)),
      importCollections: async (collections, shaped = false) => {
        const checked = shaped ? { ok: true as const, value: collections } : ops.check_collections(collections);
        if (!checked.ok) return showError(checked.error);
        const clashes = ops.import_clashes(current(), checked.value);
        const replace =
          clashes.length > 0 && (await askConfirm(say.import_clash_question(clashes), { title: 'Import', kind: 'warning', confirmLabel: 'Replace' }));
        apply((d) => ops.add_imports(d, checked.value, replace));
      },
      importEnvironment: (environment) => {
        const added = ops.add_environment(current(), environment);
        if (added.ok) return commit(added.value.doc);
        showError(added.error);
        return false;
      },
    };
  }, [commit, current, workspaceId, selectWorkspace, askConfirm, showToast, addLog, showError]);
}
