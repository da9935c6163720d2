import { describe, expect, it } from 'vitest';
import { new_request, type Collection } from '../workspace/document';
import { action_commands, collection_commands, request_commands, tool_commands, workspace_commands, type PaletteActions } from './palette_commands';
import { palette_matches, type PaletteCommand } from './palette_match';
import { avatar_of, reach_tooltip, shown_address } from './topbar_model';

describe('the command palette', () => {
  const cmd = (id: string, section: string, label: string, hint?: string): PaletteCommand => ({ id, section, label, hint, run: () => {} });
  const list = [
    cmd('new-request', 'Actions', 'New request'),
    cmd('run-far', 'Run collection', 'Billing', 'run every api'),
    cmd('run-api', 'Run collection', 'api', '3 requests'),
    cmd('open-1', 'Open request', 'GET api health', 'api'),
  ];
  const ids = (q: string) => palette_matches(list, q).map((c) => c.id);

  it('ranks the closest match first', () => {
    expect(ids('run api')).toEqual(['run-api', 'run-far']);
  });

  it('drops a command whose later part occurs only before the earlier match', () => {
    expect(ids('health get')).toEqual([]);
  });

  it('matches section, label and hint case-insensitively, keeping list order on ties', () => {
    expect(ids('  ACTIONS ')).toEqual(['new-request']);
    expect(ids('api')).toEqual(['run-api', 'open-1', 'run-far']);
    expect(ids('collection')).toEqual(['run-far', 'run-api']);
  });

  it('shows at most 60, in list order for an empty query', () => {
    const many = Array.from({ length: 75 }, (_, i) => cmd(`c${i}`, 'Open request', `GET thing ${i}`));
    expect(palette_matches(many, '').map((c) => c.id)).toEqual(many.slice(0, 60).map((c) => c.id));
    expect(palette_matches(many, 'thing')).toHaveLength(60);
  });
});

describe('the palette\'s actions', () => {
  const noop = () => {};
  const actions = (over: Partial<PaletteActions>): PaletteActions => ({
    newRequest: noop, newCollection: noop, openSettings: noop, openWebSocket: noop,
    split: 'stacked', setSplit: noop, signedIn: false, syncNow: noop, signOut: noop, ...over,
  });

  it.each([
    [false, 'stacked', ['new-request', 'new-collection', 'settings', 'websocket', 'toggle-split'], 'Put the response beside the request'],
    [true, 'side', ['new-request', 'new-collection', 'settings', 'websocket', 'toggle-split', 'sync-now', 'sign-out'], 'Stack the response under the request'],
  ] as const)('signed in %s, split %s: in the table\'s order, settings before the WebSocket', (signedIn, split, order, toggle) => {
    const list = action_commands(actions({ signedIn, split }));
    expect(list.map((c) => c.id)).toEqual(order);
    expect(list.map((c) => c.label).slice(0, 4)).toEqual(['New request', 'New collection', 'Open settings', 'Open a WebSocket']);
    expect(list.find((c) => c.id === 'toggle-split')?.label).toBe(toggle);
    expect(palette_matches(list, '').map((c) => c.id)).toEqual(order);
  });

  it('switches the split each way', () => {
    const set: string[] = [];
    for (const split of ['stacked', 'side'] as const) {
      action_commands(actions({ split, setSplit: (m) => set.push(m) })).find((c) => c.id === 'toggle-split')?.run();
    }
    expect(set).toEqual(['side', 'stacked']);
  });
});

describe('the top bar', () => {
  const avatars: [string | null, string][] = [
    ['Ada@example.com', 'ad'],
    ['@example.com', 'pv'],
    ['x@example.com', 'x'],
    [null, 'pv'],
  ];
  it.each(avatars)('avatar of %j is %s', (email, avatar) => expect(avatar_of(email)).toBe(avatar));

  it('shows the server and its reachability', () => {
    expect(shown_address(null)).toBe('connecting…');
    expect(reach_tooltip(null)).toBeUndefined();
    expect(shown_address({ base: 'https://vault.example:8443' })).toBe('vault.example:8443');
    expect(reach_tooltip({ reachable: false })).toBe('Plorvex unreachable — check your connection');
    expect(reach_tooltip({ reachable: true })).toBe('Plorvex reachable');
  });
});

describe('the palette entries of the document', () => {
  it('opens every request in tree order, hinted by its collection and folders, and offers workspaces only when there are any', () => {
    const opened: string[] = [];
    const c: Collection = {
      id: 'c',
      name: 'Billing',
      requests: [{ ...new_request(), id: 'r', name: 'List' }],
      folders: [{ id: 'f', name: 'Admin', requests: [{ ...new_request(), id: 's', name: 'Purge', method: 'DELETE' }] }],
    };
    const entries = request_commands([c], (req, cid) => opened.push(`${cid}:${req.id}`));
    expect(entries.map((e) => [e.id, e.section, e.label, e.hint])).toEqual([
      ['open-r', 'Open request', 'GET List', 'Billing'],
      ['open-s', 'Open request', 'DELETE Purge', 'Billing / Admin'],
    ]);
    entries[1].run();
    expect(opened).toEqual(['c:s']);
    expect(workspace_commands([], () => {})).toEqual([]);
    const ws = workspace_commands([{ id: 'w', name: 'Team 2', kind: 'team' }], () => {});
    expect(ws.map((e) => [e.id, e.label, e.hint])).toEqual([
      ['ws-all', 'All workspaces', undefined],
      ['ws-w', 'Team 2', 'Team'],
    ]);
  });

  it('puts the run command of a collection before its requests', () => {
    const ran: string[] = [];
    const one: Collection = { id: 'a', name: 'Auth', requests: [{ ...new_request(), id: 'x', name: 'Token' }] };
    const two: Collection = { id: 'b', name: 'Billing', requests: [], folders: [{ id: 'f', name: 'F', requests: [{ ...new_request(), id: 'y' }, { ...new_request(), id: 'z' }] }] };
    const entries = request_commands([one, two], () => {}, (c) => ran.push(c.id));
    expect(entries.map((e) => [e.id, e.section, e.label, e.hint])).toEqual([
      ['run-a', 'Run collection', 'Auth', '1 request'],
      ['open-x', 'Open request', 'GET Token', 'Auth'],
      ['run-b', 'Run collection', 'Billing', '2 requests'],
      ['open-y', 'Open request', 'GET New request', 'Billing / F'],
      ['open-z', 'Open request', 'GET New request', 'Billing / F'],
    ]);
    entries[2].run();
    expect(ran).toEqual(['b']);
  });
});

describe("the palette's tools and collection entries", () => {
  const collection = (id: string, name: string): Collection => ({ id, name, requests: [new_request()], folders: [] });

  it('opens the import dialog and every panel of the Tools menu', () => {
    const opened: string[] = [];
    const list = tool_commands({
      openImport: () => opened.push('import'),
      openFlows: () => opened.push('flows'),
      openSchedules: () => opened.push('schedules'),
      openMock: () => opened.push('mock'),
      openWebhooks: () => opened.push('webhooks'),
    });
    expect(list.map((c) => c.label)).toEqual(['Import…', 'Flows', 'Schedules', 'Mock server', 'Webhooks']);
    list.forEach((c) => c.run());
    expect(opened).toEqual(['import', 'flows', 'schedules', 'mock', 'webhooks']);
    expect(palette_matches(list, 'mock').map((c) => c.id)).toEqual(['mock']);
  });

  it('exports each collection three ways and asks AI about it, found by its name', () => {
    const done: string[] = [];
    const list = collection_commands([collection('a', 'Billing'), collection('b', 'Users')], {
      exportJson: (c) => done.push(`json ${c.name}`),
      exportOpenApi: (c) => done.push(`openapi ${c.name}`),
      exportFolder: (c) => done.push(`git ${c.name}`),
      askAi: (c) => done.push(`ai ${c.name}`),
    });
    expect(palette_matches(list, 'export users openapi').map((c) => c.id)).toEqual(['export-openapi-b']);
    expect(palette_matches(list, 'ask billing').map((c) => c.id)).toEqual(['ask-a']);
    list.forEach((c) => c.run());
    expect(done).toEqual(['json Billing', 'openapi Billing', 'git Billing', 'json Users', 'openapi Users', 'git Users', 'ai Billing', 'ai Users']);
  });

  it('keeps a collection name leading to its run, ahead of its exports and Ask AI', () => {
    const c = collection('a', 'Shop');
    const list = [
      ...request_commands([c], () => {}, () => {}),
      ...collection_commands([c], { exportJson: () => {}, exportOpenApi: () => {}, exportFolder: () => {}, askAi: () => {} }),
    ];
    expect(palette_matches(list, 'shop')[0].id).toBe('run-a');
  });
});
