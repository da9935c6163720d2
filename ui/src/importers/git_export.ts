// A collection as a folder suited to version control: one JSON file per
// request, one directory per folder. Every name is a slug that stays inside
// the chosen folder.
import type { Collection, Folder, SavedRequest } from '../workspace/document';
import { folders_of } from '../workspace/tree';

export interface ExportFile {
  /** Relative, "/"-separated. */
  path: string;
  content: string;
}

const SLUG_LENGTH = 60;

/** A file or directory name for `name` not yet in `taken` (which it joins). */
export function git_slug(name: string, taken: Set<string>): string {
  let slug = name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_.-]+/g, '-')
    // Leading dots go with leading hyphens: no entry may be hidden, ".git" or a way out of the folder.
    .replace(/^[.-]+|-+$/g, '');
  if (slug === '') slug = 'item';
  slug = slug.slice(0, SLUG_LENGTH);
  let free = slug;
  for (let n = 2; taken.has(free); n++) free = `${slug}-${n}`;
  taken.add(free);
  return free;
}

const file_text = (value: unknown) => JSON.stringify(value, null, 2) + '\n';

function level_files(level: { requests: SavedRequest[]; folders?: Folder[] }, prefix: string, out: ExportFile[]): void {
  const taken = new Set(['collection', 'folder']);
  for (const req of level.requests) out.push({ path: `${prefix}${git_slug(req.name, taken)}.json`, content: file_text(req) });
  for (const folder of folders_of(level)) {
    const dir = `${prefix}${git_slug(folder.name, taken)}/`;
    out.push({
      path: `${dir}folder.json`,
      content: file_text({ name: folder.name, bearer: folder.bearer ?? null, vault_auth: folder.vault_auth ?? null, variables: folder.variables ?? [] }),
    });
    level_files(folder, dir, out);
  }
}

export function git_folder_files(collection: Collection): ExportFile[] {
  const out: ExportFile[] = [
    {
      path: 'collection.json',
      content: file_text({
        name: collection.name,
        bearer: collection.bearer ?? null,
        basic_auth: collection.basic_auth ?? null,
        vault_auth: collection.vault_auth ?? null,
        variables: collection.variables ?? [],
      }),
    },
  ];
  level_files(collection, '', out);
  return out;
}

/** The directories to create, each the first time a file needs it, parents first. */
export function parent_dirs(path: string): string[] {
  const parts = path.split('/').slice(0, -1);
  return parts.map((_, i) => parts.slice(0, i + 1).join('/'));
}
