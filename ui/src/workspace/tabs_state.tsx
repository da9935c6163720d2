// The open tabs, their unsaved edits and the Save as bar. Every area reaches
// them through useTabs(); the session asks them before signing out.
import { createContext, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { KEPT, keep_later, read_kept } from '../kept_state';
import { useRequiredContext } from '../required_context';
import type { SavedRequest, StoreDoc } from './document';
import { NEW_COLLECTION, save_request, save_request_as } from './operations';
import {
  NO_TABS,
  activate,
  close_others,
  close_tab,
  closing_ids,
  dirty_among,
  discard_question,
  open_new_tab,
  open_request,
  is_tabs_model,
  saved,
  set_draft,
  type EditorFields,
  type TabsModel,
} from './tabs';
import type { Commit } from './workspace_state';

export interface SaveAsRequest {
  tabId: string;
  /** The editor's own fields, laid over the tab's request with the chosen name. */
  draft: EditorFields;
  /** What the bar starts with: the tab's request name and the first collection (or a new one). */
  name: string;
  target: string;
}

export interface Tabs extends TabsModel {
  saveAs: SaveAsRequest | null;
  /** Counts the openings and activations of tabs: the run report panel is left at each. */
  opened: number;
  open: (req: SavedRequest, collectionId: string | null) => void;
  openNew: () => void;
  activate: (tabId: string) => void;
  /** Each asks first when a closing tab is dirty; true when the tabs closed. */
  close: (tabId: string) => Promise<boolean>;
  closeOthers: (tabId: string) => Promise<boolean>;
  closeAll: () => Promise<boolean>;
  setDraft: (tabId: string, draft: SavedRequest | null) => void;
  /** The editor's save: in place when a collection holds the request, else the Save as bar opens. */
  save: (tabId: string, fields: EditorFields) => void;
  saveAsConfirmed: (name: string, target: string) => void;
  saveAsCancelled: () => void;
}

/** What the session drives at a sign-out. */
export interface TabsControl {
  /** Asks to discard the unsaved edits of every open tab; true when there are none or the user agreed. */
  mayDiscardAll: () => Promise<boolean>;
  /** Every tab and draft gone, no question asked. */
  reset: () => void;
}

export interface TabsPeers {
  askConfirm: (message: string, options: { title: string; kind: string; confirmLabel: string }) => Promise<boolean>;
  commit: Commit;
  current: () => StoreDoc;
}

export function useTabsState({ askConfirm, commit, current }: TabsPeers): Tabs & TabsControl {
  // The tabs the page before this one kept, when the window loaded it again.
  const [model, setModel] = useState<TabsModel>(() => read_kept(KEPT.tabs, is_tabs_model) ?? NO_TABS);
  const [saveAs, setSaveAs] = useState<SaveAsRequest | null>(null);
  const [opened, setOpened] = useState(0);
  const modelRef = useRef(model);
  useEffect(() => keep_later(KEPT.tabs, () => model), [model]);

  // Changes are computed from the tabs of their own moment, also after a confirmation.
  const change = useCallback((fn: (m: TabsModel) => TabsModel) => {
    modelRef.current = fn(modelRef.current);
    setModel(modelRef.current);
  }, []);

  const mayDiscard = useCallback(
    async (ids: string[]) => {
      const dirty = dirty_among(modelRef.current, ids);
      if (dirty === 0) return true;
      return askConfirm(discard_question(dirty), { title: 'Unsaved changes', kind: 'warning', confirmLabel: 'Discard' });
    },
    [askConfirm],
  );

  const closeWith = useCallback(
    async (ids: string[], apply: (m: TabsModel) => TabsModel) => {
      if (!(await mayDiscard(ids))) return false;
      change(apply);
      setSaveAs((s) => (s && ids.includes(s.tabId) ? null : s));
      return true;
    },
    [mayDiscard, change],
  );

  const close = useCallback((tabId: string) => closeWith([tabId], (m) => close_tab(m, tabId)), [closeWith]);
  const closeOthers = useCallback(
    async (tabId: string) => {
      const closed = await closeWith(closing_ids(modelRef.current, { others: tabId }), (m) => close_others(m, tabId));
      if (closed) setOpened((n) => n + 1);
      return closed;
    },
    [closeWith],
  );
  const closeAll = useCallback(() => closeWith(closing_ids(modelRef.current, 'all'), () => NO_TABS), [closeWith]);

  const reset = useCallback(() => {
    change(() => NO_TABS);
    setSaveAs(null);
  }, [change]);

  const save = useCallback(
    (tabId: string, fields: EditorFields) => {
      const tab = modelRef.current.tabs.find((t) => t.tabId === tabId);
      if (!tab) return;
      const inPlace = save_request(current(), fields);
      if (inPlace) {
        if (!commit(inPlace.doc)) return;
        change((m) => saved(m, tabId, inPlace.req, inPlace.cid));
        setSaveAs((s) => (s?.tabId === tabId ? null : s));
        return;
      }
      const first = current().collections[0]?.id ?? NEW_COLLECTION;
      setSaveAs({ tabId, draft: fields, name: tab.req.name, target: first });
    },
    [commit, current, change],
  );

  const saveAsConfirmed = useCallback(
    (name: string, target: string) => {
      if (!saveAs || name.trim() === '') return;
      const tab = modelRef.current.tabs.find((t) => t.tabId === saveAs.tabId);
      if (tab) {
        const req: SavedRequest = { ...tab.req, ...saveAs.draft, name: name.trim() };
        const made = save_request_as(current(), req, target);
        if (!commit(made.doc)) return;
        change((m) => saved(m, saveAs.tabId, req, made.cid));
      }
      setSaveAs(null);
    },
    [saveAs, commit, current, change],
  );

  const api = useMemo(
    () => ({
      open: (req: SavedRequest, collectionId: string | null) => {
        change((m) => open_request(m, req, collectionId));
        setOpened((n) => n + 1);
      },
      openNew: () => {
        change(open_new_tab);
        setOpened((n) => n + 1);
      },
      activate: (tabId: string) => {
        change((m) => activate(m, tabId));
        setOpened((n) => n + 1);
      },
      setDraft: (tabId: string, draft: SavedRequest | null) => change((m) => set_draft(m, tabId, draft)),
      saveAsCancelled: () => setSaveAs(null),
      mayDiscardAll: () => mayDiscard(closing_ids(modelRef.current, 'all')),
    }),
    [change, mayDiscard],
  );

  return useMemo(
    () => ({ ...model, ...api, saveAs, opened, close, closeOthers, closeAll, save, saveAsConfirmed, reset }),
    [model, api, saveAs, opened, close, closeOthers, closeAll, save, saveAsConfirmed, reset],
  );
}

export const TabsContext = createContext<Tabs | null>(null);

export function useTabs(): Tabs {
  return useRequiredContext(TabsContext, 'useTabs');
}
