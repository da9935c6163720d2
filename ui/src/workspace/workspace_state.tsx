// The workspace document on screen and the one road to change it. The
// document is mirrored in a ref, so work that finishes later computes its
// change from the current document. Every area reaches it through useWorkspace().
import { createContext, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { display_failure, store_load, store_save } from '../bridge';
import { useRequiredContext } from '../required_context';
import { KEYS, read_pref, remove_pref, write_pref } from '../storage';
import { empty_document, type StoreDoc } from './document';
import { document_text } from './document_text';
import { mark_when_painted } from './paint_mark';

export const STILL_LOADING = 'Your saved workspace is still loading. Try that again in a moment.';

/** The user-timing mark set once a loaded workspace has been painted. */
export const WORKSPACE_DRAWN = 'workspace drawn';

/** A change: the next document, or a function of the current one. True when it was accepted. */
export type Commit = (next: StoreDoc | ((current: StoreDoc) => StoreDoc), options?: CommitOptions) => boolean;

export interface CommitOptions {
  /** A change the page makes on its own (sync versions, adopted copies): a refusal shows no toast, a failed save no error. */
  quiet?: boolean;
}

export interface WorkspaceState {
  doc: StoreDoc;
  /** True once `store_load` answered for the signed-in user; until then every commit is refused. */
  loaded: boolean;
  /** The workspace chosen on this machine ("" for none, that is all workspaces). */
  workspaceId: string;
  selectWorkspace: (id: string | null) => void;
  commit: Commit;
  /** The document of this moment, for work that finishes after a wait. */
  current: () => StoreDoc;
  /**
   * Reads the file again and shows it; false when the workspace is not loaded
   * or the load failed (the document on screen stays). When the last save
   * failed, the document on screen holds edits the file lacks: it is kept and
   * counts as reloaded.
   */
  reload: () => Promise<boolean>;
}

/** What the session drives: loading the file after a sign-in, dropping the document at a sign-out. */
export interface WorkspaceControl {
  /** Loads the file; the returned function makes a later answer count for nothing. */
  open: () => () => void;
  close: () => void;
  isLoaded: () => boolean;
}

/** How the workspace tells the user about a refused change or a failed load or save. */
export interface WorkspaceNotices {
  showToast: (message: string) => void;
  showError: (text: string) => void;
}

/** The document's save; a document with no JSON text fails as the save would, never in the caller's hands. */
function saved(doc: StoreDoc): Promise<null> {
  try {
    return store_save(document_text(doc));
  } catch (e) {
    return Promise.reject(String(e));
  }
}

export function useWorkspaceState(notices: WorkspaceNotices): WorkspaceState & WorkspaceControl {
  const { showToast, showError } = notices;
  const [doc, setDoc] = useState<StoreDoc>(empty_document);
  const [loaded, setLoaded] = useState(false);
  const [workspaceId, setWorkspaceId] = useState(() => read_pref(KEYS.workspace) || '');
  const docRef = useRef(doc);
  const loadedRef = useRef(loaded);
  // Saves are served in order, so the last one to settle tells whether the file holds what is on screen.
  const lastSaveFailed = useRef(false);
  // Counts opens and closes: a reload that answers for an earlier one counts for nothing.
  const openGen = useRef(0);
  // Counts accepted changes: a reload that a change overtook would put an older document on screen.
  const changes = useRef(0);

  // The first loaded document's frame, in the page's timeline for whoever profiles the start.
  useEffect(() => {
    if (loaded) mark_when_painted(WORKSPACE_DRAWN);
  }, [loaded]);

  const markLoaded = (value: boolean) => {
    loadedRef.current = value;
    setLoaded(value);
  };
  const show = (next: StoreDoc) => {
    docRef.current = next;
    setDoc(next);
  };

  // Each accepted change is one store_save, in order, never debounced.
  const commit: Commit = useCallback(
    (next, options = {}) => {
      if (!loadedRef.current) {
        if (!options.quiet) showToast(STILL_LOADING);
        return false;
      }
      const updated = typeof next === 'function' ? next(docRef.current) : next;
      changes.current += 1;
      show(updated);
      saved(updated).then(
        () => {
          lastSaveFailed.current = false;
        },
        (e) => {
          lastSaveFailed.current = true;
          if (!options.quiet) showError(display_failure(e));
        },
      );
      return true;
    },
    [showToast, showError],
  );

  const open = useCallback(() => {
    let current = true;
    openGen.current += 1;
    lastSaveFailed.current = false;
    markLoaded(false);
    store_load<StoreDoc>().then(
      (loadedDoc) => {
        if (!current) return;
        show(loadedDoc ?? empty_document());
        markLoaded(true);
      },
      // A failed load keeps the page loading: nothing may be written over the file.
      (e) => current && showError(display_failure(e)),
    );
    return () => {
      current = false;
    };
  }, [showError]);

  const close = useCallback(() => {
    openGen.current += 1;
    show(empty_document());
    markLoaded(false);
  }, []);

  const reload = useCallback(async () => {
    if (!loadedRef.current) return false;
    if (lastSaveFailed.current) return true;
    const gen = openGen.current;
    const seen = changes.current;
    try {
      const loadedDoc = await store_load<StoreDoc>();
      if (gen !== openGen.current || !loadedRef.current) return false;
      if (!lastSaveFailed.current && seen === changes.current) show(loadedDoc ?? empty_document());
      return true;
    } catch {
      return false;
    }
  }, []);

  const isLoaded = useCallback(() => loadedRef.current, []);
  const current = useCallback(() => docRef.current, []);

  const selectWorkspace = useCallback((id: string | null) => {
    if (id) write_pref(KEYS.workspace, id);
    else remove_pref(KEYS.workspace);
    setWorkspaceId(id ?? '');
  }, []);

  return useMemo(
    () => ({ doc, loaded, workspaceId, selectWorkspace, commit, current, reload, open, close, isLoaded }),
    [doc, loaded, workspaceId, selectWorkspace, commit, current, reload, open, close, isLoaded],
  );
}

export const WorkspaceContext = createContext<WorkspaceState | null>(null);

export function useWorkspace(): WorkspaceState {
  return useRequiredContext(WorkspaceContext, 'useWorkspace');
}
