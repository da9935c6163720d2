// The workspace's reload for a pull against a fake store: the file's document
// comes on screen, unless the screen holds edits the file lacks.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { empty_document, type StoreDoc } from './document';
import { useWorkspaceState, type WorkspaceControl, type WorkspaceState } from './workspace_state';

const store = vi.hoisted(() => ({ file: null as unknown, saveFails: false, loads: 0 }));

vi.mock('../bridge', async (real) => ({
  ...(await real<typeof import('../bridge')>()),
  store_load: () => {
    store.loads += 1;
    return Promise.resolve(store.file);
  },
  store_save: (docText: string) => {
    if (store.saveFails) return Promise.reject('store error: disk full');
    store.file = JSON.parse(docText);
    return Promise.resolve(null);
  },
}));

const named = (name: string): StoreDoc => ({ ...empty_document(), globals: [['name', name]] });
const name_of = (doc: StoreDoc) => doc.globals[0]?.[1];

/** The hook's state as one render gives it; its refs carry the document from call to call. */
function workspace(): WorkspaceState & WorkspaceControl {
  let state: (WorkspaceState & WorkspaceControl) | null = null;
  function Probe() {
    state = useWorkspaceState({ showToast: () => {}, showError: () => {} });
    return null;
  }
  renderToStaticMarkup(createElement(Probe));
  if (state === null) throw new Error('not rendered');
  return state;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('reloading the workspace for a pull', () => {
  beforeEach(() => {
    store.file = named('on file');
    store.saveFails = false;
    store.loads = 0;
  });

  async function opened() {
    const ws = workspace();
    ws.open();
    await settle();
    expect(name_of(ws.current())).toBe('on file');
    return ws;
  }

  it('shows the file as it is now', async () => {
    const ws = await opened();
    store.file = named('written elsewhere');
    expect(await ws.reload()).toBe(true);
    expect(name_of(ws.current())).toBe('written elsewhere');
  });

  it('keeps edits the last failed save left only on screen, and reloads again once a save went through', async () => {
    const ws = await opened();
    store.saveFails = true;
    ws.commit(named('edited'));
    await settle();
    expect(await ws.reload()).toBe(true);
    expect(name_of(ws.current())).toBe('edited');
    expect(store.loads).toBe(1);
    store.saveFails = false;
    ws.commit(named('edited again'));
    await settle();
    expect(await ws.reload()).toBe(true);
    expect(store.loads).toBe(2);
    expect(name_of(ws.current())).toBe('edited again');
  });

  it('keeps a change made while the reload waited', async () => {
    const ws = await opened();
    const reloading = ws.reload();
    ws.commit(named('typed meanwhile'));
    expect(await reloading).toBe(true);
    expect(name_of(ws.current())).toBe('typed meanwhile');
  });

  it('reports a document that has no JSON text as a failed save, and keeps it on screen', async () => {
    const errors: string[] = [];
    let state: (WorkspaceState & WorkspaceControl) | null = null;
    function Probe() {
      state = useWorkspaceState({ showToast: () => {}, showError: (t) => errors.push(t) });
      return null;
    }
    renderToStaticMarkup(createElement(Probe));
    const ws = state as unknown as WorkspaceState & WorkspaceControl;
    ws.open();
    await settle();
    const odd = { ...named('odd'), count: BigInt(1) } as unknown as StoreDoc;
    expect(ws.commit(odd)).toBe(true);
    await settle();
    expect(errors).toHaveLength(1);
    expect(ws.current()).toBe(odd);
    expect(name_of(store.file as StoreDoc)).toBe('on file');
  });

  it('does nothing before the workspace loaded', async () => {
    const ws = workspace();
    expect(await ws.reload()).toBe(false);
    expect(store.loads).toBe(0);
  });
});
