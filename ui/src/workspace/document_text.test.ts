// The document's save text: always what JSON.stringify writes, a collection's
// text reused only while the document holds that same collection.
import { describe, expect, it } from 'vitest';
import { empty_document, type Collection, type StoreDoc } from './document';
import { document_text } from './document_text';
import { record_history } from './operations';

const request = (id: string, name: string) => ({
  id,
  name,
  method: 'GET',
  url: `https://api.example.com/${id}?q="quoted" \u2028 é 😀`,
  headers: [['Accept', 'application/json']] as [string, string][],
  params: [],
  body: null,
  auth: null,
  bearer: null,
  basic_auth: null,
  captures: [],
});

const collection = (id: string, requests = 3): Collection => ({
  id,
  name: `collection ${id}`,
  requests: Array.from({ length: requests }, (_, i) => request(`${id}-${i}`, `request ${i}`)),
  folders: [{ id: `${id}-f`, name: 'folder', requests: [request(`${id}-f0`, 'in folder')], variables: [['k', 'v']] }],
  page_key: { nested: [1, null, true] },
});

const doc = (collections: Collection[], more: Partial<StoreDoc> = {}): StoreDoc => ({ ...empty_document(), collections, ...more });

describe('the document as save text', () => {
  it.each([
    ['an empty document', empty_document()],
    ['collections, environments and the page’s own keys', doc([collection('a'), collection('b', 0)], { environments: [{ id: 'e', name: 'env', vars: [['x', '1']] }], extra: { open: ['a'] } } as Partial<StoreDoc>)],
    ['members with no JSON text, which are left out', { ...doc([collection('a')]), skipped: undefined, also: () => 1 } as unknown as StoreDoc],
    ['collections that are not records', { ...empty_document(), collections: [null, 7, 'x', undefined] } as unknown as StoreDoc],
    ['no collections list at all', { history: [], globals: [['g', '1']] } as unknown as StoreDoc],
  ])('is exactly what JSON.stringify writes: %s', (_, d) => {
    expect(document_text(d)).toBe(JSON.stringify(d));
    // A second time, with the collections' texts remembered.
    expect(document_text(d)).toBe(JSON.stringify(d));
  });

  it('follows each change: a history entry, a collection replaced, one removed, one added', () => {
    const a = collection('a', 50);
    const b = collection('b');
    let d = doc([a, b]);
    document_text(d);
    const steps: ((x: StoreDoc) => StoreDoc)[] = [
      (x) => {
        const next = record_history(x, { method: 'GET', url: 'https://api.example.com/', status: 200, duration_ms: 12 });
        if (!next.ok) throw new Error(next.error);
        return next.value;
      },
      (x) => ({ ...x, collections: [{ ...a, name: 'renamed', requests: [...a.requests.slice(1), request('new', 'new')] }, b] }),
      (x) => ({ ...x, collections: x.collections.slice(1) }),
      (x) => ({ ...x, collections: [...x.collections, collection('c')] }),
    ];
    for (const step of steps) {
      d = step(d);
      expect(document_text(d)).toBe(JSON.stringify(d));
    }
  });
});
