// The palette's entries for running collections, opening saved requests, choosing an environment and a workspace.
import type { Collection, Environment, SavedRequest, Workspace } from '../workspace/document';
import { count_requests, walk_requests } from '../workspace/tree';
import type { PaletteCommand } from './palette_match';

/** "Open settings": the Settings dialog on the tab the native menu chose last. */
export function settings_command(open: () => void): PaletteCommand {
  return { id: 'settings', section: 'Actions', label: 'Open settings', run: open };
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
