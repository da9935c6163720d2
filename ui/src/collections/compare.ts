// How one collection differs from another, request by request.
import type { Collection, Folder, Pair, SavedRequest } from '../workspace/document';
import { locale_collator, walk_requests } from '../workspace/tree';

export type ChangeKind = 'added' | 'removed' | 'changed';

export interface CompareChange {
  kind: ChangeKind;
  /** The request key: folder names on its path and its name, joined by "/". */
  path: string;
  /** For "changed": the differing fields, in comparison order. */
  fields?: string[];
}

export interface CompareResult {
  changes: CompareChange[];
  added: number;
  removed: number;
  changed: number;
}

const FIELDS = ['method', 'url', 'headers', 'params', 'body', 'auth'] as const;
type Comparable = Record<(typeof FIELDS)[number], string>;

/** Pairs written as "name=value", sorted by code unit, joined with "&", so their order does not count. */
function pairs_text(pairs: Pair[] | undefined): string {
  return (pairs ?? [])
    .map(([n, v]) => `${n}=${v}`)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .join('&');
}

export function comparable_request(req: SavedRequest): Comparable {
  const auth = req.auth ?? req.bearer ?? req.basic_auth ?? null;
  return {
    method: (req.method || 'GET').toUpperCase(),
    url: req.url ?? '',
    headers: pairs_text(req.headers),
    params: pairs_text(req.params),
    body: req.body ?? '',
    auth: JSON.stringify(auth),
  };
}

export function request_key(path: Folder[], req: SavedRequest): string {
  return [...path.map((f) => f.name), req.name].join('/');
}

/** Request key to request; of two with one key the later in tree order wins, at the place of the first. */
function by_key(collection: Collection): Map<string, SavedRequest> {
  const map = new Map<string, SavedRequest>();
  for (const { req, path } of walk_requests(collection)) map.set(request_key(path, req), req);
  return map;
}

const collator = locale_collator();

/** "added": in `other` and not in `base`; "removed": the reverse; sorted by path. */
export function compare_collections(base: Collection, other: Collection): CompareResult {
  const mine = by_key(base);
  const theirs = by_key(other);
  const changes: CompareChange[] = [];
  for (const [path, req] of theirs) {
    const was = mine.get(path);
    if (!was) {
      changes.push({ kind: 'added', path });
      continue;
    }
    const [a, b] = [comparable_request(was), comparable_request(req)];
    const fields = FIELDS.filter((f) => a[f] !== b[f]);
    if (fields.length > 0) changes.push({ kind: 'changed', path, fields });
  }
  for (const path of mine.keys()) if (!theirs.has(path)) changes.push({ kind: 'removed', path });
  changes.sort((x, y) => collator.compare(x.path, y.path));
  const count = (k: ChangeKind) => changes.filter((c) => c.kind === k).length;
  return { changes, added: count('added'), removed: count('removed'), changed: count('changed') };
}
