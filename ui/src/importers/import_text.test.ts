import { describe, expect, it } from 'vitest';
import { json_file_text } from '../collections/exports';
import type { Collection, Folder } from '../workspace/document';
import { normalize_collection } from '../workspace/normalize';
import { walk_requests } from '../workspace/tree';
import { fixture } from './fixtures';
import { checked_import, import_text } from './import_text';
import { export_openapi } from './openapi';

function ok(text: string) {
  const r = import_text(text);
  if (!r.ok) throw new Error(r.error);
  return r;
}

describe('import_text: the importer chosen and the message shown', () => {
  it.each([
    ['a cURL line with a credential', `curl https://x -H 'Authorization: Bearer t'`, 'Imported 1 request from cURL. 1 secret(s) left out.'],
    ['a cURL line without', '  curl https://x  ', 'Imported 1 request from cURL.'],
    ['a cURL line with options not imported', `curl -F 'name=x' -u a:b --json '{}' https://x`, 'Imported 1 request from cURL. 1 secret(s) left out. 2 option(s) not imported: -F, --json.'],
    ['an OpenAPI document with a server', fixture('petstore.openapi.yaml'), 'Imported 20 request(s) from OpenAPI. baseUrl set to http://petstore.swagger.io/v2.'],
    ['an OpenAPI document without one', '{"openapi":"3.0.0","paths":{"/a":{"get":{}}}}', 'Imported 1 request(s) from OpenAPI.'],
    ['a Postman environment', fixture('postman.environment.json'), 'Imported environment "Shop (staging)" with 2 variable(s).'],
    ['an object with both values and vars is a Postman environment', '{"values":[],"vars":[["a","b"]]}', 'Imported environment "Imported env" with 0 variable(s).'],
    ['an own environment in YAML', 'name: Dev\nvars:\n  - [host, example.com]\n  - [port]\n', 'Imported environment "Dev" with 2 variable(s).'],
    ['an own collection', '{"name":"Mine","requests":[{"name":"a","method":"GET","url":"u"}],"folders":[{"name":"F","requests":[{"name":"b","method":"GET","url":"u"}]}]}', 'Imported "Mine" with 2 request(s).'],
    ['an own request', '{"name":"Ping","method":"GET","url":"https://x"}', 'Imported request "Ping".'],
    ['a Postman collection', fixture('postman-v2.1.collection.json'), 'Imported 5 request(s). 3 secret(s) left out — connect a vault credential.'],
  ])('%s', (_, text, message) => expect(ok(text).message).toBe(message));

  it('an OpenAPI import brings an environment holding baseUrl', () => {
    const r = ok(fixture('petstore.openapi.yaml'));
    expect([r.environment?.name, r.environment?.vars]).toEqual(['Swagger Petstore env', [['baseUrl', 'http://petstore.swagger.io/v2']]]);
  });

  it.each([
    ['a server variable whose default is empty', { url: '{baseUrl}', variables: { baseUrl: { default: '' } } }],
    ['an empty server address', { url: '' }],
    ['a server that is only a slash', { url: '/' }],
    ['a server of blanks', { url: '  ' }],
  ])('an OpenAPI document whose server comes out empty (%s) brings no environment to replace the active one', (_, server) => {
    const r = ok(JSON.stringify({ openapi: '3.0.3', servers: [server], paths: { '/users/{id}': { get: {} } } }));
    expect([r.message, r.environment, r.collection?.collections[0].requests[0].url]).toEqual(['Imported 1 request(s) from OpenAPI.', undefined, '{{baseUrl}}/users/{{id}}']);
  });

  it('an OpenAPI export imported again gives back the same requests and no environment', () => {
    const first = ok(fixture('petstore.openapi.yaml')).collection!.collections[0];
    const again = ok(JSON.stringify(export_openapi(first), null, 2));
    expect([again.message, again.environment]).toEqual([`Imported ${walk_requests(first).length} request(s) from OpenAPI.`, undefined]);
    const urls = (c: Collection) => walk_requests(c).map(({ req }) => `${req.method} ${req.url}`).sort();
    expect(urls(again.collection!.collections[0])).toEqual(urls(first));
  });

  it.each([
    ['text that begins with the letters curl', 'curly braces', 'Not a curl command (must start with `curl`).'],
    ['a cURL line without URL', 'curl -X GET', 'No URL found in the curl command.'],
    ['a Postman collection of format version 1', fixture('postman-v1.collection.json'), /Postman collection in the old format version 1.*export it again as "Collection v2\.1"/],
    ['JSON of no known shape', '{"item":1}', 'Not a Postman collection (missing item[]).'],
    ['YAML that is a Postman environment', 'values:\n  - key: a\n', /JSON/],
    ['text that is neither JSON nor YAML', '{ unclosed', /JSON/],
  ])('fails on %s', (_, text, error) => {
    const r = import_text(text);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(error);
  });
});

describe('own files', () => {
  const ids = (level: Collection | Folder): string[] => [level.id, ...level.requests.map((r) => r.id), ...(level.folders ?? []).flatMap(ids)];
  const without_ids = (level: Collection | Folder): unknown => ({
    name: level.name,
    requests: level.requests.map(({ id: _, ...r }) => r),
    folders: (level.folders ?? []).map(without_ids),
  });

  const exported: Collection = {
    id: 'c1',
    name: 'Orders API',
    sync: true,
    sync_version: 4,
    shared: true,
    shared_role: 'viewer',
    workspace_id: 'w1',
    docs: '# Orders',
    bearer: 'literal-token',
    requests: [{ id: 'r1', name: 'List', method: 'GET', url: 'https://x/orders', headers: [['Authorization', 'Bearer lit']], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [], examples: [{ id: 'e1', name: 'ok' }] }],
    folders: [{ id: 'f1', name: 'Deep', requests: [], folders: [{ id: 'f2', name: 'Deeper', requests: [{ id: 'r2', name: 'Get', method: 'GET', url: 'https://x/orders/1', headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] }] }] }],
  };

  it('an exported collection comes back with its tree and values, new ids, and no sync or sharing', () => {
    const r = ok(json_file_text(exported));
    const back = r.collection!.collections[0];
    expect(without_ids(back)).toEqual(without_ids(exported));
    expect(ids(back).filter((id) => ids(exported).includes(id))).toEqual([]);
    expect(back.requests[0].examples).toEqual([{ id: 'e1', name: 'ok' }]);
    expect([back.sync, 'sync_version' in back, 'shared' in back, 'shared_role' in back, 'workspace_id' in back, back.docs, back.bearer]).toEqual([false, false, false, false, false, '# Orders', 'literal-token']);
    expect(r.collection!.requestCount).toBe(2);
  });

  it('a folder file arrives as a collection named after the folder', () => {
    const r = ok(json_file_text(exported.folders![0]));
    expect([r.message, r.collection!.collections[0].folders![0].name]).toEqual(['Imported "Deep" with 1 request(s).', 'Deeper']);
  });

  it('records missing what the document needs are completed, so the import can be saved', () => {
    const r = ok('{"requests":[{"url":"https://x"}],"folders":[{"requests":[]}]}');
    const c = r.collection!.collections[0];
    expect([c.name, c.requests[0].name, c.requests[0].method, c.folders![0].name]).toEqual(['Imported', 'request', 'GET', 'Folder']);
    expect(normalize_collection(c).ok).toBe(true);
    const req = ok('{"name":"","method":"GET","url":"u"}').collection!.collections[0];
    expect([req.name, req.requests[0].name]).toEqual(['Imported request', 'Imported request']);
  });
});

describe('checked_import: collections checked where the text was read', () => {
  it('hands the store-shaped collections over, marked checked, and leaves everything else as it was', () => {
    const outcome = import_text('{"requests":[{"url":"https://x"}],"folders":[{"requests":[]}]}');
    const checked = checked_import(outcome);
    if (!outcome.ok || !checked.ok) throw new Error('not imported');
    const [c] = checked.collection!.collections;
    expect(checked.collection!.checked).toBe(true);
    const normal = normalize_collection(outcome.collection!.collections[0]);
    if (!normal.ok) throw new Error(normal.error);
    expect(c).toEqual(normal.value);
    expect([checked.message, checked.collection!.requestCount]).toEqual([outcome.message, outcome.collection!.requestCount]);
    const environment = import_text('{"name":"E","values":[{"key":"a","value":"1"}]}');
    expect(checked_import(environment)).toBe(environment);
    const failed = import_text('not an import');
    expect(checked_import(failed)).toBe(failed);
  });

  it('leaves a collection the check refuses unchecked, so the page refuses it as before', () => {
    const refused = { ok: true as const, message: 'm', collection: { collections: [42 as unknown as Collection], requestCount: 0, secretsFound: [] } };
    expect(checked_import(refused)).toBe(refused);
  });
});
