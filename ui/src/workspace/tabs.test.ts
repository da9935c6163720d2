import { describe, expect, it } from 'vitest';
import { new_request, type SavedRequest } from './document';
import {
  NO_TABS,
  close_others,
  close_tab,
  closing_ids,
  dirty_among,
  discard_question,
  open_new_tab,
  open_request,
  request_from_history,
  saved,
  set_draft,
  tab_label,
  tab_labels,
  type TabsModel,
} from './tabs';

const req = (id: string, extra: Partial<SavedRequest> = {}): SavedRequest => ({ ...new_request(), id, name: id, ...extra });
const three = () => ['a', 'b', 'c'].reduce<TabsModel>((m, id) => open_request(m, req(id), 'C'), NO_TABS);

describe('opening tabs', () => {
  it('opens a saved request once, however often it is opened', () => {
    const twice = open_request(open_request(three(), req('a'), 'C'), req('a'), 'C');
    expect(twice.tabs.map((t) => t.tabId)).toEqual(['req:a', 'req:b', 'req:c']);
    expect(twice.activeId).toBe('req:a');
  });

  it('reuses an untouched new tab, but not one with a URL or a draft', () => {
    const once = open_new_tab(NO_TABS);
    expect(open_new_tab(once).tabs).toHaveLength(1);
    const typed = { ...once, tabs: once.tabs.map((t) => ({ ...t, req: { ...t.req, url: 'https://x' } })) };
    expect(open_new_tab(typed).tabs).toHaveLength(2);
    const drafted = set_draft(once, once.tabs[0].tabId, req('d'));
    expect(open_new_tab(drafted).tabs).toHaveLength(2);
  });

  it.each([
    [{ name: 'Users' }, 'Users'],
    [{ name: '', url: 'https://api.example/users' }, 'api.example/users'],
    [{ name: '', url: '' }, 'New request'],
  ])('labels %j as %s', (fields, label) => {
    expect(tab_label(req('x', fields))).toBe(label);
  });

  it('labels a tab with its request as the collection holds it now, renamed or moved into a folder', () => {
    const model = open_request(three(), req('loose'), null);
    const collections = [{ id: 'C', name: 'C', requests: [req('a', { name: 'Renamed' })], folders: [{ id: 'F', name: 'F', requests: [req('b', { name: 'Deep rename' })] }] }];
    expect([...tab_labels(model.tabs, collections).values()]).toEqual(['Renamed', 'Deep rename', 'c', 'loose']);
  });

  it('reopens a history entry as an unsaved request named after its first 30 characters', () => {
    const r = request_from_history({ id: 'h', at: 'T', method: 'POST', url: 'https://api.example.com/v1/orders/12345/items', status: 200, duration_ms: 1 });
    expect(r).toMatchObject({ name: 'api.example.com/v1/orders/1234', method: 'POST', url: 'https://api.example.com/v1/orders/12345/items', headers: [], body: null });
  });
});

describe('closing tabs', () => {
  it('makes the last remaining tab active when the active one of three closes', () => {
    const m = { ...three(), activeId: 'req:b' };
    expect(close_tab(m, 'req:b')).toMatchObject({ activeId: 'req:c' });
    expect(close_tab({ ...m, activeId: 'req:a' }, 'req:b').activeId).toBe('req:a');
    expect(close_tab(open_request(NO_TABS, req('z'), null), 'req:z')).toEqual({ tabs: [], activeId: null, drafts: {} });
  });

  it('counts only the dirty tabs that would close, and asks in their number', () => {
    const m = set_draft(set_draft(three(), 'req:b', req('b', { url: 'u' })), 'req:c', req('c', { url: 'v' }));
    expect(dirty_among(m, closing_ids(m, { others: 'req:b' }))).toBe(1);
    expect(dirty_among(m, closing_ids(m, 'all'))).toBe(2);
    expect(discard_question(1)).toBe('Discard unsaved changes in 1 tab?');
    expect(discard_question(2)).toBe('Discard unsaved changes in 2 tabs?');
    const kept = close_others(m, 'req:b');
    expect(kept).toEqual({ tabs: [m.tabs[1]], activeId: 'req:b', drafts: { 'req:b': m.drafts['req:b'] } });
  });

  it('a saved tab holds the stored request and is clean again', () => {
    const m = set_draft(three(), 'req:a', req('a', { url: 'u' }));
    const after = saved(m, 'req:a', req('a', { url: 'u' }), 'D');
    expect(after.drafts).toEqual({});
    expect(after.tabs[0]).toMatchObject({ collectionId: 'D', req: { url: 'u' } });
  });
});
