import { describe, expect, it } from 'vitest';
import { new_request, type Collection, type Folder, type SavedRequest } from '../workspace/document';
import { tree_rows, type TreeRow } from './tree_rows';

const req = (id: string): SavedRequest => ({ ...new_request(), id, name: id });
const folder = (id: string, requests: SavedRequest[] = [], folders: Folder[] = []): Folder => ({ id, name: id, requests, folders });
const coll = (requests: SavedRequest[], folders: Folder[] = []): Collection => ({ id: 'c', name: 'C', requests, folders });

/** Each row as kind:id@indent, the way the nested tree drew it. */
const shape = (rows: TreeRow[]) =>
  rows.map((r) => (r.kind === 'request' ? `r:${r.req.id}` : r.kind === 'folder' ? `f:${r.folder.id}` : `e:${r.text}`) + `@${r.indent}`);

describe('the rows of a collection', () => {
  // r1 at the root; F1 holds a and F1a (holding b) and the empty F1b; F2 holds d.
  const c = coll([req('r1')], [folder('F1', [req('a')], [folder('F1a', [req('b')]), folder('F1b')]), folder('F2', [req('d')])]);
  const cases: [string, string[], string[]][] = [
    ['every folder open: requests first, then folders, each level further in', [], ['r:r1@0', 'f:F1@0', 'r:a@10', 'f:F1a@22', 'r:b@32', 'f:F1b@22', 'e:No requests in this folder@32', 'f:F2@0', 'r:d@10']],
    ['a folded folder keeps its head and drops everything below it', ['F1'], ['r:r1@0', 'f:F1@0', 'f:F2@0', 'r:d@10']],
    ['a folded subfolder', ['F1a'], ['r:r1@0', 'f:F1@0', 'r:a@10', 'f:F1a@22', 'f:F1b@22', 'e:No requests in this folder@32', 'f:F2@0', 'r:d@10']],
  ];
  it.each(cases)('%s', (_, folded, rows) => {
    expect(shape(tree_rows(c, (id) => folded.includes(id)))).toEqual(rows);
  });

  it('an empty collection has its one note', () => {
    expect(shape(tree_rows(coll([]), () => false))).toEqual(['e:No requests yet@0']);
  });

  it('gives every row its own key', () => {
    const rows = tree_rows(c, () => false);
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
  });
});
