// The palette's entries for opening saved requests and choosing a workspace.
import type { Collection, Environment, SavedRequest, Workspace } from '../workspace/document';
import { walk_requests } from '../workspace/tree';
import type { PaletteCommand } from './palette_match';

/** One "Open request" entry per request of every collection, folders included, in tree order. */
export function request_commands(collections: Collection[], open: (req: SavedRequest, collectionId: string) => void): PaletteCommand[] {
  return collections.flatMap((c) =>
    walk_requests(c).map(({ req, path }) => ({
      id: `open-${req.id}`,
      section: 'Open request',
      label: `${req.method} ${req.name}`,
      hint: [c.name, ...path.map((f) => f.name)].join(' / '),
      run: () => open(req, c.id),
    })),
  );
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
