// The palette's entries: its actions, running collections, opening saved requests, choosing an environment and a workspace.
import type { Split } from '../appearance/layouts';
import type { Collection, Environment, SavedRequest, Workspace } from '../workspace/document';
import { count_requests, walk_requests } from '../workspace/tree';
import type { PaletteCommand } from './palette_match';

/** What the palette's actions do; `signedIn` adds syncing and signing out. */
export interface PaletteActions {
  newRequest: () => void;
  newCollection: () => void;
  /** The Settings dialog on the tab the native menu chose last. */
  openSettings: () => void;
  openWebSocket: () => void;
  split: Split;
  setSplit: (mode: Split) => void;
  signedIn: boolean;
  syncNow: () => void;
  signOut: () => void;
}

/** The "Actions" section, in the palette's order. */
export function action_commands(a: PaletteActions): PaletteCommand[] {
  const list: PaletteCommand[] = [
    { id: 'new-request', section: 'Actions', label: 'New request', run: a.newRequest },
    { id: 'new-collection', section: 'Actions', label: 'New collection', run: a.newCollection },
    { id: 'settings', section: 'Actions', label: 'Open settings', run: a.openSettings },
    { id: 'websocket', section: 'Actions', label: 'Open a WebSocket', hint: 'connect and watch frames', run: a.openWebSocket },
    {
      id: 'toggle-split',
      section: 'Actions',
      label: a.split === 'side' ? 'Stack the response under the request' : 'Put the response beside the request',
      hint: 'workspace split',
      run: () => a.setSplit(a.split === 'side' ? 'stacked' : 'side'),
    },
  ];
  if (a.signedIn) {
    list.push({ id: 'sync-now', section: 'Actions', label: 'Sync now', hint: 'pull from your vault', run: a.syncNow });
    list.push({ id: 'sign-out', section: 'Actions', label: 'Sign out', run: a.signOut });
  }
  return list;
}

/** Per collection a "Run collection" entry when `run` is given, then one "Open request" entry per request of its tree. */
export function request_commands(
  collections: Collection[],
  open: (req: SavedRequest, collectionId: string) => void,
  run?: (collection: Collection) => void,
): PaletteCommand[] {
  return collections.flatMap((c) => [
    ...(run ? [run_command(c, run)] : []),
    ...walk_requests(c).map(({ req, path }) => ({
      id: `open-${req.id}`,
      section: 'Open request',
      label: `${req.method} ${req.name}`,
      hint: [c.name, ...path.map((f) => f.name)].join(' / '),
      run: () => open(req, c.id),
    })),
  ]);
}

function run_command(c: Collection, run: (collection: Collection) => void): PaletteCommand {
  const n = count_requests(c);
  return { id: `run-${c.id}`, section: 'Run collection', label: c.name, hint: `${n} ${n === 1 ? 'request' : 'requests'}`, run: () => run(c) };
}

/** "None" and one entry per environment. */
export function environment_commands(environments: Environment[], select: (id: string | null) => void): PaletteCommand[] {
  return [
    { id: 'env-none', section: 'Environment', label: 'None', run: () => select(null) },
    ...environments.map((e) => ({ id: `env-${e.id}`, section: 'Environment', label: e.name, run: () => select(e.id) })),
  ];
}

/** "All workspaces" and one entry per workspace; nothing while there are none. */
export function workspace_commands(workspaces: Workspace[], select: (id: string | null) => void): PaletteCommand[] {
  if (workspaces.length === 0) return [];
  return [
    { id: 'ws-all', section: 'Workspace', label: 'All workspaces', run: () => select(null) },
    ...workspaces.map((w) => ({
      id: `ws-${w.id}`,
      section: 'Workspace',
      label: w.name,
      hint: w.kind === 'team' ? 'Team' : undefined,
      run: () => select(w.id),
    })),
  ];
}

/** What the palette's tool entries open: the import dialog and the rail's Tools menu's panels. */
export interface PaletteTools {
  openImport: () => void;
  openFlows: () => void;
  openSchedules: () => void;
  openMock: () => void;
  openWebhooks: () => void;
}

/** The import dialog and the panels of the rail's Tools menu (the WebSocket is among the actions). */
export function tool_commands(t: PaletteTools): PaletteCommand[] {
  return [
    { id: 'import', section: 'Tools', label: 'Import…', hint: 'Postman, OpenAPI, curl or an environment', run: t.openImport },
    { id: 'flows', section: 'Tools', label: 'Flows', hint: 'chain saved requests', run: t.openFlows },
    { id: 'schedules', section: 'Tools', label: 'Schedules', hint: 'run a collection every few minutes', run: t.openSchedules },
    { id: 'mock', section: 'Tools', label: 'Mock server', hint: 'answer routes on a local port', run: t.openMock },
    { id: 'webhooks', section: 'Tools', label: 'Webhooks', hint: 'inbound triggers and outbound hooks', run: t.openWebhooks },
  ];
}

/** What the palette does with a whole collection besides running it: the sidebar's exports and Ask AI. */
export interface PaletteCollectionActions {
  exportJson: (c: Collection) => void;
  exportOpenApi: (c: Collection) => void;
  exportFolder: (c: Collection) => void;
  askAi: (c: Collection) => void;
}

/** Per collection its three exports, then per collection "Ask AI", as the collection's menu offers them. */
export function collection_commands(collections: Collection[], a: PaletteCollectionActions): PaletteCommand[] {
  const exports = collections.flatMap((c) => [
    { id: `export-json-${c.id}`, section: 'Export collection', label: c.name, hint: 'as JSON', run: () => a.exportJson(c) },
    { id: `export-openapi-${c.id}`, section: 'Export collection', label: c.name, hint: 'as OpenAPI…', run: () => a.exportOpenApi(c) },
    { id: `export-git-${c.id}`, section: 'Export collection', label: c.name, hint: 'as folder (git)…', run: () => a.exportFolder(c) },
  ]);
  const ask = collections.map((c) => ({ id: `ask-${c.id}`, section: 'Ask AI about collection', label: c.name, hint: 'its endpoints', run: () => a.askAi(c) }));
  return [...exports, ...ask];
}
