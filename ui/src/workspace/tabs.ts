// The open tabs of the main window and their unsaved edits, as pure rules.
// Tabs live only in memory; a tab is dirty while it holds a draft.
import { new_request, type Collection, type HistoryEntry, type SavedRequest } from './document';
import { new_id } from './ids';
import { find_request } from './tree';

export interface EditorTab {
  tabId: string;
  req: SavedRequest;
  collectionId: string | null;
}

/** What a save from a tab writes: the editor's own fields of the request with that id. */
export type EditorFields = Partial<SavedRequest> & { id: string };

export interface TabsModel {
  tabs: EditorTab[];
  activeId: string | null;
  /** The editor's unsaved request per tab id. */
  drafts: Record<string, SavedRequest>;
}

/** Whether a value read back from storage has the shape of the tabs. */
export function is_tabs_model(value: unknown): value is TabsModel {
  if (typeof value !== 'object' || value === null) return false;
  const m = value as Record<string, unknown>;
  const tabs = m.tabs;
  const tab_ok = (t: unknown) =>
    typeof t === 'object' && t !== null && typeof (t as EditorTab).tabId === 'string' && typeof (t as EditorTab).req === 'object' && (t as EditorTab).req !== null;
  return (
    Array.isArray(tabs) &&
    tabs.every(tab_ok) &&
    (m.activeId === null || typeof m.activeId === 'string') &&
    typeof m.drafts === 'object' &&
    m.drafts !== null &&
    !Array.isArray(m.drafts)
  );
}

export const NO_TABS: TabsModel = Object.freeze({ tabs: [], activeId: null, drafts: {} }) as TabsModel;

const without_scheme = (url: string) => url.replace(/^https?:\/\//, '');

/** The request's name, else its URL without an http(s) scheme, else "New request". */
export function tab_label(req: SavedRequest): string {
  return req.name || without_scheme(req.url) || 'New request';
}

/**
 * The name each tab shows, by tab id: that of its request as its collection holds it now, so a
 * rename in the tree shows at once; a tab whose collection no longer holds it keeps its own copy's.
 */
export function tab_labels(tabs: EditorTab[], collections: Collection[]): Map<string, string> {
  const labels = new Map<string, string>();
  for (const t of tabs) {
    const holder = t.collectionId === null ? undefined : collections.find((c) => c.id === t.collectionId);
    labels.set(t.tabId, tab_label((holder && find_request(holder, t.req.id)) ?? t.req));
  }
  return labels;
}

export const is_dirty = (model: TabsModel, tabId: string) => Object.prototype.hasOwnProperty.call(model.drafts, tabId);

export function active_tab(model: TabsModel): EditorTab | null {
  return model.tabs.find((t) => t.tabId === model.activeId) ?? null;
}

/** The open tab of that request, else a new "req:<id>" tab holding a copy of it; either becomes active. */
export function open_request(model: TabsModel, req: SavedRequest, collectionId: string | null): TabsModel {
  const open = model.tabs.find((t) => t.req.id === req.id);
  const tabId = open?.tabId ?? `req:${req.id}`;
  if (model.tabs.some((t) => t.tabId === tabId)) return { ...model, activeId: tabId };
  return { ...model, tabs: [...model.tabs, { tabId, req: { ...req }, collectionId }], activeId: tabId };
}

/** An untouched new tab (empty URL, no draft) is reused; otherwise a "new:<uuid>" tab is added. */
export function open_new_tab(model: TabsModel): TabsModel {
  const blank = model.tabs.find((t) => t.tabId.startsWith('new:') && t.req.url.trim() === '' && !is_dirty(model, t.tabId));
  if (blank) return { ...model, activeId: blank.tabId };
  const tab: EditorTab = { tabId: `new:${new_id()}`, req: new_request(), collectionId: null };
  return { ...model, tabs: [...model.tabs, tab], activeId: tab.tabId };
}

/** A history entry reopened as an unsaved request named after its URL. */
export function request_from_history(entry: HistoryEntry): SavedRequest {
  return { ...new_request(), name: without_scheme(entry.url).slice(0, 30), method: entry.method, url: entry.url };
}

export function activate(model: TabsModel, tabId: string): TabsModel {
  return model.tabs.some((t) => t.tabId === tabId) ? { ...model, activeId: tabId } : model;
}

function drop_drafts(drafts: Record<string, SavedRequest>, keep: (tabId: string) => boolean): Record<string, SavedRequest> {
  return Object.fromEntries(Object.entries(drafts).filter(([id]) => keep(id)));
}

/** The tab goes with its draft; when it was active, the last remaining tab becomes active. */
export function close_tab(model: TabsModel, tabId: string): TabsModel {
  const tabs = model.tabs.filter((t) => t.tabId !== tabId);
  const activeId = model.activeId === tabId ? (tabs[tabs.length - 1]?.tabId ?? null) : model.activeId;
  return { tabs, activeId, drafts: drop_drafts(model.drafts, (id) => id !== tabId) };
}

export function close_others(model: TabsModel, tabId: string): TabsModel {
  if (!model.tabs.some((t) => t.tabId === tabId)) return model;
  return { tabs: model.tabs.filter((t) => t.tabId === tabId), activeId: tabId, drafts: drop_drafts(model.drafts, (id) => id === tabId) };
}

/** The tab ids that "Close" (one), "Close others" and "Close all" would close. */
export function closing_ids(model: TabsModel, which: { one: string } | { others: string } | 'all'): string[] {
  if (which === 'all') return model.tabs.map((t) => t.tabId);
  if ('one' in which) return [which.one];
  return model.tabs.filter((t) => t.tabId !== which.others).map((t) => t.tabId);
}

export function dirty_among(model: TabsModel, ids: string[]): number {
  return ids.filter((id) => is_dirty(model, id)).length;
}

export function discard_question(dirty: number): string {
  return `Discard unsaved changes in ${dirty} ${dirty === 1 ? 'tab' : 'tabs'}?`;
}

export function set_draft(model: TabsModel, tabId: string, draft: SavedRequest | null): TabsModel {
  if (draft === null) return is_dirty(model, tabId) ? { ...model, drafts: drop_drafts(model.drafts, (id) => id !== tabId) } : model;
  return { ...model, drafts: { ...model.drafts, [tabId]: draft } };
}

/** After a save: the tab holds the stored request and collection, and is clean. */
export function saved(model: TabsModel, tabId: string, req: SavedRequest, collectionId: string): TabsModel {
  return {
    ...model,
    tabs: model.tabs.map((t) => (t.tabId === tabId ? { ...t, req, collectionId } : t)),
    drafts: drop_drafts(model.drafts, (id) => id !== tabId),
  };
}
