import { describe, expect, it } from 'vitest';
import { new_request, type Collection, type SavedRequest } from '../workspace/document';
import { example_for_schema, resolve_ref } from '../importers/openapi';
import { example_path, routes_from_examples, routes_from_spec, routes_summary } from './mock_routes';

const req = (id: string, method: string, url: string, examples?: unknown[]): SavedRequest => ({ ...new_request(), id, method, url, ...(examples ? { examples: examples as SavedRequest['examples'] } : {}) });

describe('routes from saved examples', () => {
  it.each([
    ['{{baseUrl}}/users/{{id}}?x=1', '/users/{{id}}'],
    ['https://api.example.com', '/'],
    ['HTTPS://api.example.com/a/b?q', '/a/b'],
    ['api.example.com/v1/', '/v1/'],
    ['https://api.example.com/?only=query', '/'],
    ['', '/'],
  ])('takes the path of %j as %j', (url, path) => {
    expect(example_path(url)).toBe(path);
  });

  it('makes one route per request with an example, from its first one, in tree order', () => {
    const c: Collection = {
      id: 'c',
      name: 'C',
      requests: [
        req('a', 'post', 'https://x.example/a', [
          { id: 'e1', status: 201, headers: [['X-A', '1']], body: '{"a":1}' },
          { id: 'e2', status: 500, body: 'later' },
        ]),
        req('none', 'GET', 'https://x.example/none'),
      ],
      folders: [{ id: 'f', name: 'F', requests: [req('b', '', '{{base}}/b?x=1', [{ id: 'e3', status: 404 }])] }],
    };
    expect(routes_from_examples(c)).toEqual([
      { method: 'POST', path: '/a', status: 201, headers: [['X-A', '1']], body: '{"a":1}' },
      { method: 'GET', path: '/b', status: 404, headers: [], body: '' },
    ]);
  });

  it('reads an example that is not in the expected shape without failing the start', () => {
    const c: Collection = { id: 'c', name: 'C', requests: [req('a', 'GET', '/a', [{ status: 'x', headers: [['ok', 'v'], ['bad'], 3], body: { a: 1 } }])] };
    expect(routes_from_examples(c)).toEqual([{ method: 'GET', path: '/a', status: 200, headers: [['ok', 'v']], body: '{"a":1}' }]);
  });
});

const PETS = {
  openapi: '3.0.3',
  info: { title: 'Pets' },
  paths: {
    '/pets/{petId}': {
      parameters: [{ $ref: '#/components/parameters/PetId' }],
      get: { responses: { '200': { description: 'ok', content: { 'application/json': { schema: { $ref: '#/components/schemas/Pet' } } } } } },
      delete: { responses: { '404': { description: 'gone' }, default: { description: 'x', content: { 'application/problem+json': { example: { ok: true } } } } } },
    },
    '/orders': {
      post: { responses: { '201': { content: { 'application/json': { example: { id: 'created' } } } }, '200': { content: { 'application/json': { example: { id: 'listed' } } } } } },
      put: { responses: { '200': { content: { 'text/plain': { example: 'no' } } } } },
      patch: { responses: { '200': { $ref: '#/components/responses/Ok' } } },
      head: { responses: {} },
    },
    '/ref': { $ref: '#/components/pathItems/Missing' },
  },
  components: {
    parameters: { PetId: { name: 'petId', in: 'path', schema: { type: 'string' } } },
    schemas: { Pet: { type: 'object', properties: { id: { type: 'integer' }, tag: { type: 'string', format: 'uuid' } } } },
    responses: { Ok: { content: { 'application/json': { example: 1 } } } },
  },
};

describe('routes from an API description', () => {
  const out = routes_from_spec(JSON.stringify(PETS));

  it('serves each operation with a JSON response, the path template filled in', () => {
    expect(out.routes.map((r) => [r.method, r.path, r.status, r.body])).toEqual([
      ['GET', '/pets/1', 200, '{\n  "id": 0,\n  "tag": "00000000-0000-0000-0000-000000000000"\n}'],
      ['DELETE', '/pets/1', 200, '{\n  "ok": true\n}'],
      ['POST', '/orders', 200, '{\n  "id": "listed"\n}'],
    ]);
    expect(out.routes[0].headers).toEqual([['Content-Type', 'application/json']]);
    expect(out.templated).toEqual(['GET /pets/{petId} -> /pets/1', 'DELETE /pets/{petId} -> /pets/1']);
    expect(out.title).toBe('Pets');
  });

  it('counts what has no JSON response (a plain text one, a referenced one, none at all) as skipped', () => {
    expect(out.skipped).toBe(3);
  });

  it('reads YAML and Swagger 2, with a declared parameter example pinned', () => {
    const yaml = [
      'swagger: "2.0"',
      'paths:',
      '  /users/{id}/{slot}:',
      '    get:',
      '      parameters:',
      '        - { name: id, in: path, type: string, example: 42 }',
      '        - { name: slot, in: path, schema: { type: integer } }',
      '      responses:',
      '        "200":',
      '          examples: { application/json: { name: Ada } }',
    ].join('\n');
    const yamlOut = routes_from_spec(yaml);
    expect(yamlOut.routes.map((r) => [r.path, r.body])).toEqual([['/users/42/0', '{\n  "name": "Ada"\n}']]);
    expect(yamlOut.title).toBeNull();
  });

  it('fills a path parameter that the path item and the operation both declare as the operation declares it', () => {
    const yaml = [
      'openapi: 3.0.0',
      'paths:',
      '  /projects/{project_gid}:',
      '    parameters:',
      '      - { name: project_gid, in: path, example: "1" }',
      '    get:',
      '      parameters:',
      '        - { name: project_gid, in: path, example: "321654" }',
      '      responses:',
      '        "200":',
      '          content: { application/json: { example: { ok: true } } }',
    ].join('\n');
    expect(routes_from_spec(yaml).routes.map((r) => r.path)).toEqual(['/projects/321654']);
  });

  it.each([
    ['{"info": {}}', 'Not an OpenAPI or Swagger document'],
    ['{"openapi": 3}', 'Not an OpenAPI or Swagger document'],
    ['a: [unclosed', /./],
  ])('refuses %j', (text, message) => {
    expect(() => routes_from_spec(text)).toThrow(message);
  });
});

describe('document helpers', () => {
  const doc = { a: { 'b/c': { '~d': 5 } }, list: [7] };
  it.each([
    ['#/a/b~1c/~0d', 5],
    ['#/list/0', 7],
    ['#/a/missing', undefined],
    ['#/a/constructor', undefined],
    ['other.json#/a', undefined],
  ])('resolves %j', (ref, value) => {
    expect(resolve_ref(doc, ref)).toEqual(value);
  });

  const root = { components: { schemas: { Node: { type: 'object', properties: { next: { $ref: '#/components/schemas/Node' } } } } } };
  it.each([
    [{ type: 'string', format: 'date-time' }, '1970-01-01T00:00:00Z'],
    [{ type: 'array', items: { type: 'object' } }, [{}]],
    [{ type: 'array', items: {} }, []],
    [{ enum: ['b', 'c'], type: 'string' }, 'b'],
    [{ default: false, example: 0 }, 0],
    [{ oneOf: [], type: 'boolean' }, false],
    [{ allOf: [{ type: 'number' }] }, 0],
    [{ type: 'mystery' }, null],
    [{}, null],
    [{ $ref: '#/components/schemas/Node' }, { next: { next: { next: null } } }],
  ])('builds the example of %j', (schema, value) => {
    expect(example_for_schema(root, schema)).toEqual(value);
  });
});

describe('the summary line', () => {
  const r = (path: string) => ({ method: 'GET', path, status: 200 });
  it.each([
    [[], 'examples', '0 routes from examples'],
    [[r('/a')], 'spec', '1 route from the spec: GET /a'],
    [[r('/a'), r('/b'), r('/c'), r('/d'), r('/e')], 'examples', '5 routes from examples: GET /a, GET /b, GET /c, GET /d…'],
  ] as const)('summarises %j', (routes, source, text) => {
    expect(routes_summary([...routes], source)).toBe(text);
  });
});
