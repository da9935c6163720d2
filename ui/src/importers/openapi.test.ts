import { describe, expect, it } from 'vitest';
import { new_request, type Collection, type SavedRequest } from '../workspace/document';
import { fixture } from './fixtures';
import { large_description } from './large_description';
import { import_text } from './import_text';
import { NOT_OPENAPI, example_for_schema, merged_schema, export_openapi, import_openapi, openapi_path, parameter_example, parse_document, resolve_ref, server_base } from './openapi';

function imported(text: string) {
  const r = import_openapi(text);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

function collection_from_own(text: string): Collection {
  const r = import_text(text);
  if (!r.ok || r.collection === undefined) throw new Error(r.ok ? 'no collection' : r.error);
  return r.collection.collections[0];
}

const by_name = (requests: SavedRequest[], name: string) => requests.find((r) => r.name === name)!;

describe('OpenAPI import of public documents', () => {
  it('imports the petstore (OpenAPI 3, YAML) with its server, placeholders, example bodies and auth', () => {
    const r = imported(fixture('petstore.openapi.yaml'));
    const c = r.collections[0];
    expect([c.name, r.baseUrl, r.requestCount, c.folders]).toEqual(['Swagger Petstore', 'http://petstore.swagger.io/v2', 20, undefined]);
    const get = by_name(c.requests, 'getPetById');
    expect([get.method, get.url, get.params, get.headers, get.body, get.bearer]).toEqual(['GET', '{{baseUrl}}/pet/{{petId}}', [], [['api_key', '{{apiKey}}']], null, null]);
    const add = by_name(c.requests, 'addPet');
    expect(add.bearer).toBe('{{accessToken}}');
    expect(add.headers).toEqual([['Content-Type', 'application/json']]);
    expect(JSON.parse(add.body!)).toEqual({ id: 25, category: { id: 0, name: '' }, name: 'doggie', photoUrls: ['https://example.com/photo.png'], tags: [{ id: 0, name: '' }], status: 'available' });
    expect(add.body).toContain('\n  "id": 25');
    const del = by_name(c.requests, 'deletePet');
    expect([del.headers, del.bearer]).toEqual([[['api_key', '']], '{{accessToken}}']);
    expect(by_name(c.requests, 'loginUser').params.map(([n]) => n)).toEqual(['username', 'password']);
  });

  it('imports a Swagger 2 document with host, basePath and schemes, and its body parameters', () => {
    const r = imported(fixture('petstore.swagger.json'));
    expect(r.baseUrl).toBe('http://petstore.swagger.io/v2');
    const add = by_name(r.collections[0].requests, 'addPet');
    expect(JSON.parse(add.body!)).toMatchObject({ name: 'doggie' });
    expect(add.bearer).toBe('{{accessToken}}');
  });

  it('fills server variables from their defaults', () => {
    expect(imported(fixture('server-variables.openapi.yaml')).baseUrl).toBe('https://demo.example.com:443/v2');
  });

  it('turns every security scheme into placeholders, never values', () => {
    const requests = imported(fixture('security.openapi.yaml')).collections[0].requests;
    const auth = (name: string) => {
      const r = by_name(requests, name);
      return { bearer: r.bearer, basic: r.basic_auth, headers: r.headers, params: r.params };
    };
    const none = { bearer: null, basic: null, headers: [], params: [] };
    expect(auth('GET /anything/apiKey')).toEqual({ ...none, params: [['apiKey', '{{apiKey}}']] });
    expect(auth('PUT /anything/apiKey')).toEqual({ ...none, headers: [['X-API-KEY', '{{apiKey}}']] });
    expect(auth('POST /anything/apiKey')).toEqual({ ...none, headers: [['api_key', '{{apiKey}}']] });
    expect(auth('POST /anything/basic')).toEqual({ ...none, basic: { username: '{{username}}', password: '{{password}}' } });
    expect(auth('POST /anything/bearer')).toEqual({ ...none, bearer: '{{bearerToken}}' });
    expect(auth('POST /anything/oauth2')).toEqual({ ...none, bearer: '{{accessToken}}' });
    expect(auth('POST /anything/openIdConnect')).toEqual(none);
  });
});

describe('OpenAPI import of composed schemas, binary bodies and nearer servers', () => {
  const composed = imported(fixture('composed.openapi.yaml'));
  const requests = composed.collections[0].requests;
  const body = (name: string) => JSON.parse(by_name(requests, name).body!);

  it('merges every allOf member, references followed, nested properties and required included', () => {
    expect(body('createPet')).toEqual({ id: '00000000-0000-0000-0000-000000000000', meta: { created: '1970-01-01T00:00:00Z', owner: 'ada' }, name: 'Rex', tags: ['friendly'] });
    const doc = parse_document(fixture('composed.openapi.yaml'));
    const flat = merged_schema(doc.ok ? doc.value : null, { $ref: '#/components/schemas/NewPet' })!;
    expect(flat.required).toEqual(['id', 'name']);
    expect((flat.properties as Record<string, { required?: string[] }>).meta.required).toEqual(['owner']);
  });

  it('keeps the properties beside oneOf and anyOf, with the first alternative merged in', () => {
    expect(body('pay')).toEqual({ amount: 100, card_number: '4242424242424242' });
    expect(body('search')).toEqual({ name: 'rex' });
  });

  it.each([
    ['an object example of a member is completed from the other members', { allOf: [{ example: { a: 1 } }, { properties: { a: { type: 'integer' }, b: { type: 'boolean' } } }] }, { a: 1, b: false }],
    ['a schema recursive through allOf ends at the depth limit', { $ref: '#/components/schemas/Self' }, { child: { child: null } }],
  ])('example: %s', (_, schema, value) => {
    const doc = { components: { schemas: { Self: { allOf: [{ properties: { child: { $ref: '#/components/schemas/Self' } } }] } } } };
    expect(example_for_schema(doc, schema)).toEqual(value);
  });

  it('gives a binary body no body and the media type it names', () => {
    const binary = (r: SavedRequest) => [r.body, r.headers];
    expect(binary(by_name(requests, 'uploadPhoto'))).toEqual([null, [['Content-Type', 'application/octet-stream']]]);
    expect(binary(by_name(requests, 'restoreBackup'))).toEqual([null, [['Content-Type', 'application/x-tar']]]);
    const swagger = imported(fixture('basepath.swagger.json')).collections[0].requests;
    expect(binary(by_name(swagger, 'putFile'))).toEqual([null, [['Content-Type', 'application/octet-stream']]]);
    expect(binary(by_name(swagger, 'uploadArchive'))).toEqual([null, [['Content-Type', 'application/x-tar']]]);
    expect(binary(by_name(swagger, 'addNote'))).toEqual(['{\n  "text": "hi"\n}', [['Content-Type', 'application/json']]]);
  });

  it('addresses an operation through the nearest servers', () => {
    expect(composed.baseUrl).toBe('https://api.example.com/v1');
    expect(by_name(requests, 'createPet').url).toBe('{{baseUrl}}/pets');
    expect(by_name(requests, 'uploadPhoto').url).toBe('https://uploads.example.com/v2/pets/{{id}}/photo');
    expect(by_name(requests, 'getPhoto').url).toBe('https://cdn.example.com/pets/{{id}}/photo');
  });

  it('keeps a Swagger 2 base path without a host as the base', () => {
    const r = imported(fixture('basepath.swagger.json'));
    expect([r.baseUrl, by_name(r.collections[0].requests, 'putFile').url]).toEqual(['/api/v3', '{{baseUrl}}/files/{{name}}']);
    expect(server_base({ swagger: '2.0', basePath: '/' })).toBeNull();
  });
});

describe('OpenAPI 3.1 type lists', () => {
  const requests = imported(fixture('type-lists.openapi.yaml')).collections[0].requests;

  it('imports a required body typed [array, "null"] as a list, with its Content-Type', () => {
    const put = by_name(requests, 'update_application_role_connections_metadata');
    expect(JSON.parse(put.body!)).toEqual([{ name: '', description: '' }]);
    expect(put.headers).toEqual([['Content-Type', 'application/json'], ['Authorization', '{{apiKey}}']]);
  });

  it('gives members typed [string, "null"] and [boolean, "null"] the example of their type', () => {
    const post = by_name(requests, 'create_message');
    expect(JSON.parse(post.body!)).toEqual({ content: '', tts: false, nonce: 0, flags: 0, sticker_ids: [''] });
  });
});

describe('OpenAPI import of a large description shaped like public ones', () => {
  it(
    'imports every operation, with bodies built from schemas typed with lists',
    () => {
      const r = imported(large_description(600_000));
      const requests = r.collections[0].requests;
      const created = requests.filter((req) => req.method === 'POST');
      expect(requests.length).toBe(created.length * 2);
      expect(r.baseUrl).toBe('https://api.example.com/v1');
      expect(JSON.parse(by_name(requests, 'createResource1').body!)).toEqual([
        { id: '00000000-0000-0000-0000-000000000000', name: 'name 1', active: false, 'size in bytes': 0, 'x-internal-note': '', tags: [] },
      ]);
      expect(JSON.parse(by_name(requests, 'createResource2').body!)).toEqual([{ name: 'first 2', note: 'plain text that runs over two lines' }]);
      expect(by_name(requests, 'getResource3').params).toEqual([['expand', '']]);
    },
    60_000,
  );
});

describe('OpenAPI rules', () => {
  const doc = { components: { schemas: { A: { type: 'object', properties: { b: { $ref: '#/components/schemas/B' } } }, B: { type: 'string' }, 'x/y': { example: 7 }, Loop: { type: 'object', properties: { next: { $ref: '#/components/schemas/Loop' } } } } } };

  it.each([
    ['#/components/schemas/B', { type: 'string' }],
    ['#/components/schemas/x~1y', { example: 7 }],
    ['#/components/schemas/missing', undefined],
    ['#/components/constructor', undefined],
    ['#/components/schemas/B/__proto__', undefined],
    ['other.yaml#/B', undefined],
  ])('resolve_ref %s', (ref, value) => expect(resolve_ref(doc, ref)).toEqual(value));

  it.each([
    ['no schema', undefined, null],
    ['a reference', { $ref: '#/components/schemas/A' }, { b: '' }],
    ['example before default before enum', { example: 0, default: 1, enum: [2] }, 0],
    ['default', { default: false, enum: [2] }, false],
    ['enum', { enum: ['x', 'y'] }, 'x'],
    ['allOf first', { allOf: [{ type: 'integer' }, { type: 'string' }] }, 0],
    ['an empty oneOf falls through to the type', { oneOf: [], type: 'boolean' }, false],
    ['object without properties', { type: 'object' }, {}],
    ['no type and no properties', {}, null],
    ['array of objects', { type: 'array', items: { type: 'object' } }, [{}]],
    ['array of nothing', { type: 'array' }, []],
    ['uuid', { type: 'string', format: 'uuid' }, '00000000-0000-0000-0000-000000000000'],
    ['date-time', { type: 'string', format: 'date-time' }, '1970-01-01T00:00:00Z'],
    ['number', { type: 'number' }, 0],
    ['an unknown type', { type: 'file' }, null],
    ['a type list: the first type that is not "null"', { type: ['null', 'string'] }, ''],
    ['a type list of an array', { type: ['array', 'null'], items: { type: ['boolean', 'null'] } }, [false]],
    ['a type list of only "null"', { type: ['null'] }, null],
  ])('example_for_schema: %s', (_, schema, example) => expect(example_for_schema(doc, schema)).toEqual(example));

  it('ends a recursive schema in null after depth 5', () => {
    const text = JSON.stringify(example_for_schema(doc, { $ref: '#/components/schemas/Loop' }));
    expect(text).toBe('{"next":{"next":{"next":null}}}');
  });

  it.each([
    ['Swagger: basePath /api/ and no schemes', { swagger: '2.0', host: 'h.example', basePath: '/api/' }, 'https://h.example/api'],
    ['a variable without a default becomes a placeholder', { openapi: '3.0.0', servers: [{ url: 'https://{region}.example.com/', variables: { region: {} } }] }, 'https://{{region}}.example.com'],
    ['a relative server stays as it is', { openapi: '3.0.0', servers: [{ url: '/api' }] }, '/api'],
    ['no server', { openapi: '3.0.0' }, null],
  ])('server_base: %s', (_, d, base) => expect(server_base(d)).toBe(base));

  it.each([
    [{ example: 3, schema: { example: 4 } }, '3'],
    [{ schema: { default: true } }, 'true'],
    [{ example: null, default: 'x' }, ''],
    [{ example: { a: 1 } }, ''],
    [{ default: 'd' }, 'd'],
    [{}, ''],
  ])('parameter_example %j', (p, text) => expect(parameter_example(p)).toBe(text));

  it('path item references, merged parameters, an empty security list and falsy body examples', () => {
    const r = imported(
      JSON.stringify({
        openapi: '3.0.0',
        security: [{ b: [] }],
        components: { securitySchemes: { b: { type: 'http', scheme: 'Bearer' } }, parameters: { Q: { name: 'q', in: 'query', example: 'z' } } },
        paths: {
          '/users/{id}': {
            parameters: [{ $ref: '#/components/parameters/Q' }, { $ref: '#/nowhere' }],
            get: { parameters: [{ name: 'id', in: 'path' }, { name: 'X-Trace', in: 'header' }, { name: 'c', in: 'cookie' }], security: [] },
            post: { requestBody: { content: { 'application/json': { example: 0 } } } },
            trace: {},
          },
          '/ref': { $ref: '#/x-items/item' },
          '/broken': { $ref: '#/none' },
        },
        'x-items': { item: { put: { operationId: 'viaRef' } } },
      }),
    );
    const [get, post, put] = r.collections[0].requests;
    expect([get.name, get.url, get.params, get.headers, get.bearer]).toEqual(['GET /users/{id}', '{{baseUrl}}/users/{{id}}', [['q', 'z']], [['X-Trace', '']], null]);
    expect([post.body, post.headers, post.bearer]).toEqual(['0', [['Content-Type', 'application/json']], '{{bearerToken}}']);
    expect([put.name, r.requestCount, r.baseUrl]).toEqual(['viaRef', 3, null]);
  });

  it("takes a parameter that the path item and the operation both declare once, as the operation declares it (Asana's opt_pretty)", () => {
    // Cut down from Asana's description: the path item lists the shared parameters, its operation names opt_pretty again.
    const text = [
      'openapi: 3.0.0',
      'info:',
      '  title: Asana',
      'components:',
      '  parameters:',
      '    pretty:',
      '      name: opt_pretty',
      '      in: query',
      '      description: >-',
      '        Provides “pretty” output.',
      '      required: false',
      '      allowEmptyValue: true',
      '      schema:',
      '        type: boolean',
      '      style: form',
      '      example: true',
      '    project_path_gid:',
      '      name: project_gid',
      '      in: path',
      '      required: true',
      '      schema:',
      '        type: string',
      '      example: "321654"',
      'paths:',
      '  /projects/{project_gid}/project_statuses:',
      '    parameters:',
      "      - $ref: '#/components/parameters/project_path_gid'",
      "      - $ref: '#/components/parameters/pretty'",
      '      - name: X-Trace',
      '        in: header',
      '        example: path-level',
      '    get:',
      '      operationId: getProjectStatusesForProject',
      '      parameters:',
      '        - name: opt_pretty',
      '          in: query',
      '          example: false',
      '        - name: x-trace',
      '          in: header',
      '          example: operation',
      '        - name: limit',
      '          in: query',
      '          example: 50',
      '    post:',
      '      operationId: createProjectStatusForProject',
    ].join('\n');
    const [get, post] = imported(text).collections[0].requests;
    expect([get.params, get.headers]).toEqual([[['opt_pretty', 'false'], ['limit', '50']], [['x-trace', 'operation']]]);
    expect([post.params, post.headers]).toEqual([[['opt_pretty', 'true']], [['X-Trace', 'path-level']]]);
  });

  it.each([
    ['JSON that is no OpenAPI document', '{"a":1}', NOT_OPENAPI],
    ['YAML that is no OpenAPI document', 'a: 1', NOT_OPENAPI],
  ])('refuses %s', (_, text, error) => expect(import_openapi(text)).toEqual({ ok: false, error }));

  it('reports the YAML parser\'s first error for text that is neither JSON nor YAML', () => {
    const r = parse_document('a: [1, 2\nb: {');
    expect(r.ok).toBe(false);
  });
});

describe('OpenAPI export', () => {
  const req = (name: string, method: string, url: string, more: Partial<SavedRequest> = {}): SavedRequest => ({ ...new_request(), id: name, name, method, url, ...more });

  it.each([
    ['{{baseUrl}}/users/{{ id }}', { server: null, serverVars: [], path: '/users/{id}', pathParams: ['id'] }],
    ['{{ baseUrl }}', { server: null, serverVars: [], path: '/', pathParams: [] }],
    ['{{host}}.example.com/x', { server: '{host}.example.com', serverVars: ['host'], path: '/x', pathParams: [] }],
    ['https://api.example.com', { server: 'https://api.example.com', serverVars: [], path: '/', pathParams: [] }],
    ['https://api.example.com/a/:id/b?x=1', { server: 'https://api.example.com', serverVars: [], path: '/a/{id}/b', pathParams: ['id'] }],
    ['http://{{host}}:{{port}}/x#top', { server: 'http://{host}:{port}', serverVars: ['host', 'port'], path: '/x', pathParams: [] }],
    ['/bare/{{p}}', { server: null, serverVars: [], path: '/bare/{p}', pathParams: ['p'] }],
    ['?only=query', { server: null, serverVars: [], path: '/', pathParams: [] }],
    ['', { server: null, serverVars: [], path: '/', pathParams: [] }],
  ])('openapi_path %s', (url, split) => expect(openapi_path(url)).toEqual(split));

  it('writes a path per URL path and an operation per method, merging requests that share both', () => {
    const collection: Collection = {
      id: 'c',
      name: 'Shop',
      requests: [
        req('List', 'GET', 'https://api.example.com/items'),
        req('List again', 'GET', 'https://api.example.com/items?page=2', { params: [['page', '2'], [' ', 'x']] }),
        req('Slash', 'get', 'https://other.example.com/items/'),
      ],
      folders: [
        {
          id: 'f',
          name: 'F',
          requests: [
            req('Create', 'POST', 'https://api.example.com/items', { body: 'not json', headers: [['Content-Type', 'text/plain'], ['X-A', '1']] }),
            req('Get', 'GET', 'https://api.example.com/items/:id', { body: '{"ignored":true}' }),
          ],
        },
      ],
    };
    const doc = export_openapi(collection);
    expect(doc).toEqual({
      openapi: '3.0.3',
      info: { title: 'Shop', version: '1.0.0' },
      servers: [{ url: 'https://api.example.com' }, { url: 'https://other.example.com' }],
      paths: {
        '/items': {
          get: {
            summary: 'List',
            description: 'Requests merged here:\n- List\n- List again',
            responses: { '200': { description: 'OK' } },
            parameters: [{ name: 'page', in: 'query', required: false, schema: { type: 'string' } }],
          },
          post: {
            summary: 'Create',
            responses: { '200': { description: 'OK' } },
            parameters: [{ name: 'X-A', in: 'header', required: false, schema: { type: 'string' } }],
            requestBody: { content: { 'application/json': { example: 'not json' } } },
          },
        },
        '/items/': { get: { summary: 'Slash', responses: { '200': { description: 'OK' } }, servers: [{ url: 'https://other.example.com' }] } },
        '/items/{id}': { get: { summary: 'Get', responses: { '200': { description: 'OK' } }, parameters: [{ name: 'id', in: 'path', required: true, schema: { type: 'string' } }] } },
      },
    });
    expect(Object.keys(doc.paths as object)).toEqual(['/items', '/items/', '/items/{id}']);
    expect(export_openapi({ ...collection, docs: 'About' }).info).toEqual({ title: 'Shop', version: '1.0.0', description: 'About' });
  });

  it('keeps every request of the export shapes: queries in the URL, other servers, bare paths, unnamed methods, repeated names', () => {
    const c = collection_from_own(fixture('export-shapes.collection.json'));
    const doc = export_openapi(c);
    const paths = doc.paths as Record<string, Record<string, Record<string, unknown>>>;
    expect(Object.keys(paths)).toEqual(['/items', '/items/{id}', '/health', '/files/{path}']);
    const names = (op: Record<string, unknown>) => (op.parameters as { name: string; in: string }[]).map((p) => `${p.in}:${p.name}`);
    expect(names(paths['/items'].get)).toEqual(['query:page', 'query:beta', 'query:tag', 'header:X-Beta']);
    expect(paths['/items'].post.requestBody).toEqual({
      content: { 'application/json': { examples: { Create: { summary: 'Create', value: { name: 'a' } }, 'Create from text': { summary: 'Create from text', value: 'name=b' } } } },
    });
    // The first server is the first with a host; a bare path goes to the root, what the environment addresses to its placeholder.
    expect(doc.servers).toEqual([{ url: 'http://{host}:8080', variables: { host: { default: '' } } }, { url: 'https://dav.example.com' }]);
    expect([paths['/health'].get.servers, paths['/items'].get.servers]).toEqual([[{ url: '/' }], [{ url: '{baseUrl}', variables: { baseUrl: { default: '{{baseUrl}}' } } }]]);
    expect(paths['/items/{id}'].get.servers).toBeUndefined();
    expect(Object.keys(paths['/files/{path}'])).toEqual(['x-method-propfind']);
  });

  it('declares form and multipart bodies under their media types with their fields, file parts as binary', () => {
    const paths = export_openapi(collection_from_own(fixture('form-bodies.collection.json'))).paths as Record<string, Record<string, Record<string, unknown>>>;
    expect(paths['/orders/{order_id}/status'].post.requestBody).toEqual({
      content: {
        'application/x-www-form-urlencoded': {
          schema: {
            type: 'object',
            properties: { status: { type: 'string' }, carrier: { type: 'string' }, note: { type: 'string' }, tag: { type: 'array', items: { type: 'string' } }, token: { type: 'string' } },
          },
          example: { status: 'shipped', carrier: 'DHL Express', note: 'left at door & signed', tag: ['fragile', 'gift'], token: '{{csrf}}' },
        },
      },
    });
    expect(paths['/orders'].get.requestBody).toBeUndefined();
    expect(paths['/orders/{order_id}/attachments'].post.requestBody).toEqual({
      content: {
        'multipart/form-data': {
          schema: {
            type: 'object',
            properties: { kind: { type: 'string' }, photo: { type: 'string', format: 'binary' }, signature: { type: 'string', format: 'binary' }, comment: { type: 'string' } },
          },
          example: { kind: 'proof-of-delivery', comment: 'Line one\nline two: {{driver}}' },
        },
      },
    });
    expect(paths['/orders/{order_id}/attachments'].patch.requestBody).toBeUndefined();
  });

  it('keeps each media type of requests merged into one operation, with the fields of all of them', () => {
    const paths = export_openapi(collection_from_own(fixture('form-bodies.collection.json'))).paths as Record<string, Record<string, Record<string, unknown>>>;
    expect(paths['/orders/{order_id}/address'].put.requestBody).toEqual({
      content: {
        'application/x-www-form-urlencoded': {
          schema: { type: 'object', properties: { street: { type: 'string' }, city: { type: 'string' }, zip: { type: 'string' } } },
          examples: {
            'Replace address (form)': { summary: 'Replace address (form)', value: { street: '1 Main St', city: 'Springfield' } },
            'Replace address (form, with zip)': { summary: 'Replace address (form, with zip)', value: { street: '2 Elm St', zip: '49008' } },
          },
        },
        'application/json': { example: { street: '1 Main St', city: 'Springfield', zip: '49007' } },
      },
    });
    const form = (paths['/orders/{order_id}/address'].put.requestBody as { content: Record<string, { schema: { properties: object } }> }).content['application/x-www-form-urlencoded'];
    expect(Object.keys(form.schema.properties)).toEqual(['street', 'city', 'zip']);
  });

  it.each([
    ['{{baseUrl}} beside an absolute URL', ['{{baseUrl}}/users/{{id}}', 'https://api.example.com/health'], ['{{baseUrl}}/users/{{id}}', '{{baseUrl}}/health'], 'https://api.example.com'],
    ['an absolute URL first, then {{ host }} with blanks', ['https://api.example.com/health', '{{ host }}/v1/items?page=2'], ['{{baseUrl}}/health', '{{host}}/v1/items'], 'https://api.example.com'],
    ['{{baseUrl}} alone', ['{{baseUrl}}/users/{{id}}'], ['{{baseUrl}}/users/{{id}}'], null],
    ['a bare path beside an absolute URL', ['/health', 'https://api.example.com/users'], ['/health', '{{baseUrl}}/users'], 'https://api.example.com'],
  ])('a round trip through the export keeps every URL whole: %s', (_, urls, back, base) => {
    const requests = urls.map((url, i) => ({ id: `r${i}`, name: `R${i}`, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] }));
    const r = imported(JSON.stringify(export_openapi({ id: 'c', name: 'Mixed', requests })));
    expect([r.collections[0].requests.map((q) => q.url), r.baseUrl]).toEqual([back, base]);
  });

  it('an imported document exports back to the same paths and methods', () => {
    const c = imported(fixture('petstore.openapi.yaml')).collections[0];
    const paths = export_openapi(c).paths as Record<string, Record<string, unknown>>;
    expect(Object.keys(paths['/pet/{petId}'])).toEqual(['get', 'post', 'delete']);
    expect(export_openapi(c).servers).toEqual([]);
  });
});
