import { describe, expect, it } from 'vitest';
import { copy_collection } from '../workspace/copies';
import { new_request, type Collection, type SavedRequest } from '../workspace/document';
import { compare_collections } from './compare';

const req = (name: string, extra: Partial<SavedRequest> = {}): SavedRequest => ({ ...new_request(), name, url: `https://x/${name}`, ...extra });
const base = (): Collection => ({
  id: 'c',
  name: 'Base',
  requests: [req('list', { headers: [['A', '1'], ['B', '2']] }), req('get')],
  folders: [{ id: 'f', name: 'Admin', requests: [req('purge', { bearer: 'one' })] }],
});

describe('comparing collections', () => {
  it('finds a copy identical', () => {
    expect(compare_collections(base(), copy_collection(base(), 'Copy'))).toEqual({ changes: [], added: 0, removed: 0, changed: 0 });
  });

  it.each([
    ['header order does not count', (c: Collection) => (c.requests[0].headers = [['B', '2'], ['A', '1']]), []],
    ['a changed header value does', (c: Collection) => (c.requests[0].headers = [['A', '1'], ['B', '3']]), [{ kind: 'changed', path: 'list', fields: ['headers'] }]],
    ['a bearer is the auth field', (c: Collection) => (c.folders![0].requests[0].bearer = 'two'), [{ kind: 'changed', path: 'Admin/purge', fields: ['auth'] }]],
    [
      'a set auth hides the bearer',
      (c: Collection) => {
        const auth = { credential_id: 'k', field: 'f', scheme: 'bearer' };
        c.requests[1] = { ...c.requests[1], auth, bearer: 'ignored' };
      },
      [{ kind: 'changed', path: 'get', fields: ['auth'] }],
    ],
    [
      'a renamed request is one added and one removed',
      (c: Collection) => (c.requests[1] = { ...c.requests[1], name: 'fetch' }),
      [
        { kind: 'added', path: 'fetch' },
        { kind: 'removed', path: 'get' },
      ],
    ],
    ['method case and a missing method do not count', (c: Collection) => (c.requests[1] = { ...c.requests[1], method: 'get' }), []],
    [
      'several fields are listed in order',
      (c: Collection) => (c.requests[1] = { ...c.requests[1], method: 'POST', body: 'x', params: [['q', '1']] }),
      [{ kind: 'changed', path: 'get', fields: ['method', 'params', 'body'] }],
    ],
  ])('%s', (_, change, expected) => {
    const other = structuredClone(base());
    change(other);
    expect(compare_collections(base(), other).changes).toEqual(expected);
  });

  it('counts two requests of one path once, the later one', () => {
    const twice = { ...base(), requests: [...base().requests, req('get', { url: 'https://x/other' })] };
    const result = compare_collections(base(), twice);
    expect(result).toMatchObject({ changed: 1, added: 0, removed: 0 });
    expect(result.changes[0]).toEqual({ kind: 'changed', path: 'get', fields: ['url'] });
  });
});
