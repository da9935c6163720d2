/// <reference types="node" />
// The OpenAPI export of every importer fixture read back by an independent
// parser and validator (the end-to-end tests' packages hold it): whatever a
// collection's URLs look like, the document is one any OpenAPI reader accepts.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import type { Collection } from '../workspace/document';
import { walk_requests } from '../workspace/tree';
import { fixture } from './fixtures';
import { import_text } from './import_text';
import { export_openapi } from './openapi';
import { HEAVY_MS } from '../test_limits';

interface Validator {
  validate(api: object): Promise<object>;
}
const e2e_dir = fileURLToPath(new URL('../../../tests/e2e/', import.meta.url));
const SwaggerParser = createRequire(e2e_dir + 'package.json')('@apidevtools/swagger-parser') as Validator;

function collection_of(text: string): Collection {
  const r = import_text(text);
  if (!r.ok || r.collection === undefined) throw new Error(r.ok ? 'no collection' : r.error);
  return r.collection.collections[0];
}

/** The request names the document holds: each operation's summary, or the names it lists as merged into it. */
function request_names(doc: Record<string, unknown>): string[] {
  return Object.values(doc.paths as Record<string, Record<string, { summary: string; description?: string }>>).flatMap((item) =>
    Object.values(item).flatMap((op) => {
      const merged = op.description?.startsWith('Requests merged here:') ? op.description.split('\n').slice(1).map((l) => l.slice(2)) : null;
      return merged ?? [op.summary];
    }),
  );
}

const curl_lines = fixture('copy-as-curl.txt').split(/\n\s*\n/);

describe('the OpenAPI export validates with an independent parser', () => {
  it.each([
    'petstore.openapi.yaml',
    'petstore.swagger.json',
    'server-variables.openapi.yaml',
    'security.openapi.yaml',
    'composed.openapi.yaml',
    'basepath.swagger.json',
    'postman-v2.1.collection.json',
    'postman-v2.0.collection.json',
    'postman-stored.collection.json',
    'export-shapes.collection.json',
    'form-bodies.collection.json',
    ...curl_lines.map((_, i) => `copy-as-curl.txt #${i + 1}`),
  ])('%s', async (name) => {
    const text = name.startsWith('copy-as-curl') ? curl_lines[Number(name.split('#')[1]) - 1] : fixture(name);
    const collection = collection_of(text);
    const doc = export_openapi(collection);
    await expect(SwaggerParser.validate(structuredClone(doc))).resolves.toBeTruthy();
    // Every request is in the document: none is dropped for sharing a path and method with another.
    expect(request_names(doc).sort()).toEqual(walk_requests(collection).map(({ req }) => req.name).sort());
  }, HEAVY_MS);
});
