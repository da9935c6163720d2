// API descriptions in YAML written in the styles of three public ones (tests
// and the YAML bench only), each built from the shapes its source uses:
// - `asana_like`: a large OpenAPI 3.0 description as Asana's is written:
//   folded `>-` texts with empty lines and lists, code samples whose lines are
//   deeper than the text, plain texts that run over lines or start on the line
//   after their key, unquoted response codes, long `opt_fields` lists, and the
//   shared parameters of a path item that an operation names again;
// - `docker_like`: a Swagger 2.0 description as Docker's engine API is
//   written: double-quoted scalars (some over lines), literal markdown with
//   fences, flow sequences and mappings inline, nested, and on the line after
//   their key, comments between members, keys holding dots;
// - `galaxy_like`: a small OpenAPI 3.1 description as Scalar's Galaxy is
//   written: markdown with HTML and a table, quoted path keys and `'$ref'`
//   keys, texts on the line after their key, `- {}` security entries, scope
//   names holding colons, type lists.
// The same size and seed give the same text.
import { Writer, random_source, sentence } from './large_description';

type Random = () => number;

/** A sentence that stands as a plain scalar (no ": " in it). */
const plain_sentence = (random: Random, words: number) => sentence(random, words).replace(/:/g, '');

/** A folded text of several paragraphs as Asana writes them: two empty lines between them, list lines starting with "*". */
function asana_folded(w: Writer, indent: number, key: string, random: Random, n: number): void {
  w.line(indent, `${key}: >-`);
  const at = indent + 2;
  w.line(at, `${sentence(random, 9)} See [the guide](/docs/resource-${n})`);
  w.line(at, `for “details” on ${sentence(random, 6)}`);
  w.line(0, '');
  w.line(0, '');
  w.line(at, `* ${sentence(random, 7)}`);
  w.line(0, '');
  w.line(at, `* ${sentence(random, 5)} (e.g. \`opt_fields=name,gid\`)`);
  w.line(0, '');
  w.line(0, '');
  w.line(at, `#### Heading ${n}`);
  w.line(0, '');
  w.line(0, '');
  w.line(at, sentence(random, 12));
}

/** A plain text that runs over lines; `next_line` puts its first line under the key. */
function plain_over_lines(w: Writer, indent: number, key: string, random: Random, next_line: boolean): void {
  const words = plain_sentence(random, 24).split(' ');
  const lines = [words.slice(0, 8), words.slice(8, 16), words.slice(16)].map((l) => l.join(' '));
  if (next_line) {
    w.line(indent, `${key}:`);
    for (const line of lines) w.line(indent + 2, line);
  } else {
    w.line(indent, `${key}: ${lines[0]}`);
    for (const line of lines.slice(1)) w.line(indent + 2, line);
  }
}

const FIELDS = ['name', 'gid', 'created_at', 'custom_field', 'custom_field.enum_options', 'custom_field.enum_options.color', 'followers', 'followers.name', 'owner', 'owner.email', 'permalink_url', 'resource_subtype'];

function asana_code_samples(w: Writer, indent: number, n: number): void {
  w.line(indent, 'x-readme:');
  w.line(indent + 2, 'code-samples:');
  const at = indent + 4;
  w.line(at, '- language: java');
  w.line(at + 2, 'install: >-');
  w.line(at + 4, '<dependency><groupId>com.asana</groupId><artifactId>asana</artifactId><version>1.0.0</version></dependency>');
  w.line(at + 2, 'code: >-');
  w.line(at + 4, 'import com.asana.Client;');
  w.line(0, '');
  w.line(0, '');
  w.line(at + 4, 'Client client = Client.accessToken("PERSONAL_ACCESS_TOKEN");');
  w.line(0, '');
  w.line(0, '');
  w.line(at + 4, `JsonElement result = client.resources.getResource${n}(resourceGid)`);
  w.line(at + 8, '.option("pretty", true)');
  w.line(at + 8, '.execute();');
  w.line(at, '- language: node');
  w.line(at + 2, 'install: npm install asana');
  w.line(at + 2, 'code: |-');
  w.line(at + 4, "const Asana = require('asana');");
  w.line(0, '');
  w.line(at + 4, 'let opts = { ');
  w.line(at + 8, `'opt_fields': "${FIELDS.join(',')}"`);
  w.line(at + 4, '};');
  w.line(at + 4, `api.getResource${n}(gid, opts).then((result) => {`);
  w.line(at + 8, "console.log('API called successfully. Returned data: ' + JSON.stringify(result.data, null, 2));");
  w.line(at + 4, '});');
  w.line(at + 2, 'name: node-sdk-v3');
}

function asana_path(w: Writer, n: number, random: Random): void {
  w.line(2, `/resources_${n}/{resource_gid}/stories:`);
  w.line(4, 'parameters:');
  w.line(6, "- $ref: '#/components/parameters/resource_path_gid'");
  w.line(6, "- $ref: '#/components/parameters/pretty'");
  w.line(4, 'get:');
  w.line(6, `summary: Get stories from resource ${n}`);
  plain_over_lines(w, 6, 'description', random, n % 2 === 0);
  w.line(6, 'tags:');
  w.line(8, '- Stories');
  w.line(6, `operationId: getStoriesForResource${n}`);
  w.line(6, 'parameters:');
  w.line(8, "- $ref: '#/components/parameters/pretty'");
  w.line(8, '- name: opt_fields');
  w.line(10, 'in: query');
  w.line(10, 'description: This endpoint returns a resource which excludes some');
  w.line(12, 'properties by default. To include those optional properties, set this');
  w.line(12, 'query parameter to a comma-separated list of the properties you wish to');
  w.line(12, 'include.');
  w.line(10, 'required: false');
  w.line(10, 'example:');
  for (const f of FIELDS) w.line(12, `- ${f}`);
  w.line(10, 'schema:');
  w.line(12, 'type: array');
  w.line(12, 'items:');
  w.line(14, 'type: string');
  w.line(14, 'enum:');
  for (const f of FIELDS) w.line(16, `- ${f}`);
  w.line(10, 'style: form');
  w.line(10, 'explode: false');
  w.line(6, 'responses:');
  w.line(8, '200:');
  w.line(10, 'description: Successfully retrieved the specified resource’s stories.');
  w.line(10, 'content:');
  w.line(12, 'application/json:');
  w.line(14, 'schema:');
  w.line(16, 'type: object');
  w.line(16, 'properties:');
  w.line(18, 'data:');
  w.line(20, 'type: array');
  w.line(20, 'items:');
  w.line(22, "$ref: '#/components/schemas/StoryCompact'");
  for (const code of [400, 401, 403, 404, 500]) {
    w.line(8, `${code}:`);
    w.line(10, `$ref: '#/components/responses/Error${code}'`);
  }
  asana_code_samples(w, 6, n);
}

function asana_schema(w: Writer, n: number, random: Random): void {
  w.line(4, `Resource${n}Compact:`);
  w.line(6, 'allOf:');
  w.line(8, "- $ref: '#/components/schemas/AsanaResource'");
  w.line(8, '- type: object');
  asana_folded(w, 10, 'description', random, n);
  w.line(10, 'x-docs-overrides:');
  w.line(12, `properties.resource_type.example: resource_${n}`);
  w.line(10, 'properties:');
  w.line(12, 'created_at:');
  w.line(14, 'description: The time at which this resource was created.');
  w.line(14, 'type: string');
  w.line(14, 'format: date-time');
  w.line(14, 'readOnly: true');
  w.line(14, "example: '2012-02-22T02:06:58.147Z'");
  w.line(12, 'text:');
  plain_over_lines(w, 14, 'description', random, true);
  w.line(14, 'type: string');
  w.line(14, 'example: This is a comment.');
  w.line(12, 'num_likes:');
  w.line(14, 'description: >-');
  w.line(16, '*Conditional*. The number of users who have liked this story.');
  w.line(14, 'type: integer');
  w.line(14, 'nullable: true');
  w.line(14, `example: ${n % 9}`);
}

/** A description written as Asana's: about `size` characters. */
export function asana_like(size: number, seed = 1): string {
  const random = random_source(seed);
  const w = new Writer();
  w.line(0, 'openapi: 3.0.0');
  w.line(0, 'info:');
  asana_folded(w, 2, 'description', random, 0);
  w.line(2, 'title: Asana');
  w.line(2, "version: '1.0'");
  w.line(0, 'servers:');
  w.line(2, '- url: https://app.asana.com/api/1.0');
  w.line(4, 'description: Main endpoint.');
  w.line(0, 'security:');
  w.line(2, '- personalAccessToken: []');
  w.line(2, '- oauth2: []');
  w.line(0, 'components:');
  w.line(2, 'parameters:');
  w.line(4, 'pretty:');
  w.line(6, 'name: opt_pretty');
  w.line(6, 'in: query');
  w.line(6, 'description: >-');
  w.line(8, 'Provides “pretty” output.');
  w.line(0, '');
  w.line(8, 'Provides the response in a “pretty” format.');
  w.line(6, 'required: false');
  w.line(6, 'allowEmptyValue: true');
  w.line(6, 'schema:');
  w.line(8, 'type: boolean');
  w.line(6, 'style: form');
  w.line(6, 'example: true');
  w.line(4, 'resource_path_gid:');
  w.line(6, 'name: resource_gid');
  w.line(6, 'in: path');
  w.line(6, 'description:');
  w.line(8, 'Globally unique identifier for the resource.');
  w.line(6, 'required: true');
  w.line(6, 'schema:');
  w.line(8, 'type: string');
  w.line(6, "example: '321654'");
  w.line(2, 'schemas:');
  let n = 0;
  for (; w.size < size * 0.3; n++) asana_schema(w, n, random);
  w.line(0, 'paths:');
  for (let p = 0; w.size < size; p++) asana_path(w, p, random);
  return w.text();
}

function docker_definition(w: Writer, n: number, random: Random): void {
  w.line(2, `Resource${n}:`);
  w.line(4, 'type: "object"');
  w.line(4, `description: "${sentence(random, 10)} It can be either \`bridge\`, \`host\`, or \`container:<name|id>\`. Any other value is taken`);
  w.line(6, `as a custom network's name to which this container should connect to."`);
  w.line(4, 'required: [Name, Driver, Mountpoint]');
  w.line(4, 'properties:');
  w.line(6, '# Applicable to all platforms');
  w.line(6, 'Name:');
  w.line(8, 'type: "string"');
  w.line(8, 'description: |');
  w.line(10, `${sentence(random, 11)} In the form:`);
  w.line(0, '');
  w.line(10, '```');
  w.line(10, '[{"Path": "device_path", "Weight": weight}]');
  w.line(10, '```');
  w.line(8, 'x-nullable: false');
  w.line(8, `example: "resource-${n}"`);
  w.line(6, 'Type:');
  w.line(8, 'type: "string"');
  w.line(8, 'enum: ["tcp", "udp", "sctp"]');
  w.line(6, 'Test:');
  w.line(8, 'description: |');
  w.line(10, 'The test to perform. Possible values are:');
  w.line(0, '');
  w.line(10, '- `[]` inherit healthcheck from image or parent image');
  w.line(10, '- `["NONE"]` disable healthcheck');
  w.line(10, '- `["CMD-SHELL", command]` run command with system\'s default shell');
  w.line(8, 'type:');
  w.line(10, '- "array"');
  w.line(10, '- "string"');
  w.line(8, 'items:');
  w.line(10, 'type: "string"');
  w.line(8, 'example: ["CMD-SHELL", "curl -f http://localhost/ || exit 1"]');
  w.line(6, 'Capabilities:');
  w.line(8, 'description: |');
  w.line(10, 'A list of capabilities; an OR list of AND lists of capabilities.');
  w.line(8, 'type: "array"');
  w.line(8, 'example:');
  w.line(10, '# gpu AND nvidia AND compute');
  w.line(10, '- ["gpu", "nvidia", "compute"]');
  w.line(6, 'Options:');
  w.line(8, 'description: |');
  w.line(10, 'The options to be passed to the tmpfs mount. An array of arrays.');
  w.line(8, 'type: "array"');
  w.line(8, 'example:');
  w.line(10, '[["noexec"]]');
  w.line(6, 'ExposedPorts:');
  w.line(8, 'description: "An object mapping ports to an empty object in the form: `{\\"<port>/<tcp|udp|sctp>\\": {}}`"');
  w.line(8, 'type: "object"');
  w.line(8, 'additionalProperties:');
  w.line(10, 'type: "object"');
  w.line(10, 'enum:');
  w.line(12, '- {}');
  w.line(10, 'default: {}');
  w.line(8, 'example: {"80/tcp": {}, "443/tcp": {}}');
  w.line(6, 'Labels:');
  w.line(8, 'description: "User-defined key/value metadata."');
  w.line(8, 'type: "object"');
  w.line(8, 'additionalProperties:');
  w.line(10, 'type: "string"');
  w.line(8, 'example:');
  w.line(10, 'com.example.some-label: "some-value"');
  w.line(10, 'com.example.some-other-label: "some-other-value"');
  w.line(6, 'Size:');
  w.line(8, 'description: |');
  w.line(10, `Total size of the resource in bytes. ${sentence(random, 8)}`);
  w.line(8, 'type: "integer"');
  w.line(8, 'format: "int64"');
  w.line(8, 'x-nullable: true');
  w.line(8, `example: ${1024 * n}`);
  w.line(0, '');
}

function docker_path(w: Writer, n: number, random: Random): void {
  w.line(2, `/resources${n}/{id}/json:`);
  w.line(4, 'get:');
  w.line(6, `summary: "Inspect resource ${n}"`);
  w.line(6, 'description: |');
  w.line(8, `Return low-level information about resource ${n}. ${sentence(random, 9)}`);
  w.line(6, `operationId: "Resource${n}Inspect"`);
  w.line(6, 'produces: ["application/json"]');
  w.line(6, 'responses:');
  w.line(8, '200:');
  w.line(10, 'description: "no error"');
  w.line(10, 'schema:');
  w.line(12, `$ref: "#/definitions/Resource${n}"`);
  w.line(10, 'examples:');
  w.line(12, 'application/json:');
  w.line(14, `Id: "ede54ee1afda366ab42f824e8a5ffd195155d853ceaec74a927f249ea${n}"`);
  w.line(14, 'Created: "2015-01-06T15:47:31.485331387Z"');
  w.line(14, 'Args: ["-c", "exit 9"]');
  w.line(14, 'Config: {"AttachStdin": false, "Tty": false, "Env": ["PATH=/usr/bin"]}');
  w.line(8, '404:');
  w.line(10, 'description: "no such resource"');
  w.line(10, 'schema:');
  w.line(12, '$ref: "#/definitions/ErrorResponse"');
  w.line(10, 'examples:');
  w.line(12, 'application/json:');
  w.line(14, 'message: "No such resource: c2ada9df5af8"');
  w.line(6, 'parameters:');
  w.line(8, '- name: "id"');
  w.line(10, 'in: "path"');
  w.line(10, 'required: true');
  w.line(10, 'description: "ID or name of the resource"');
  w.line(10, 'type: "string"');
  w.line(8, '- name: "size"');
  w.line(10, 'in: "query"');
  w.line(10, 'type: "boolean"');
  w.line(10, 'default: false');
  w.line(10, 'description: "Return the size of the resource as fields `SizeRw` and `SizeRootFs`"');
  w.line(6, 'tags: ["Resource"]');
}

/** A description written as Docker's engine API is: about `size` characters. */
export function docker_like(size: number, seed = 1): string {
  const random = random_source(seed);
  const w = new Writer();
  w.line(0, '# A Swagger 2.0 (a.k.a. OpenAPI) definition of the Engine API.');
  w.line(0, '');
  w.line(0, 'swagger: "2.0"');
  w.line(0, 'schemes:');
  w.line(2, '- "http"');
  w.line(2, '- "https"');
  w.line(0, 'produces:');
  w.line(2, '- "application/json"');
  w.line(2, '- "text/plain"');
  w.line(0, 'basePath: "/v1.47"');
  w.line(0, 'info:');
  w.line(2, 'title: "Docker Engine API"');
  w.line(2, 'version: "1.47"');
  w.line(2, 'x-logo:');
  w.line(4, 'url: "https://docs.docker.com/assets/images/logo-docker-main.png"');
  w.line(2, 'description: |');
  w.line(4, 'The Engine API is an HTTP API served by Docker Engine.');
  w.line(0, '');
  w.line(4, '# Errors');
  w.line(0, '');
  w.line(4, '```');
  w.line(4, '{');
  w.line(4, '  "message": "page not found"');
  w.line(4, '}');
  w.line(4, '```');
  w.line(0, '');
  w.line(0, '# The tags on paths define the menu sections in the ReDoc documentation, so');
  w.line(0, '# the usage of tags must make sense for that:');
  w.line(0, 'tags:');
  w.line(2, '# Primary objects');
  w.line(2, '- name: "Container"');
  w.line(4, 'x-displayName: "Containers"');
  w.line(4, 'description: |');
  w.line(6, 'Create and manage containers.');
  w.line(0, '');
  w.line(0, 'definitions:');
  for (let n = 0; w.size < size * 0.6; n++) docker_definition(w, n, random);
  w.line(0, 'paths:');
  for (let n = 0; w.size < size; n++) docker_path(w, n, random);
  return w.text();
}

/** A description written as Scalar's Galaxy is, with `planets` resources of its kind. */
export function galaxy_like(planets = 12, seed = 1): string {
  const random = random_source(seed);
  const w = new Writer();
  w.line(0, 'openapi: 3.1.0');
  w.line(0, 'info:');
  w.line(2, 'title: Scalar Galaxy');
  w.line(2, 'description: |');
  w.line(4, `The Scalar Galaxy is an example OpenAPI description. It’s a fictional universe. Get all the data for [all planets](#tag/planets/GET/planets).`);
  w.line(0, '');
  w.line(4, '## Resources');
  w.line(0, '');
  w.line(4, '* https://github.com/scalar/scalar');
  w.line(0, '');
  w.line(4, '<details>');
  w.line(6, '<summary>Examples</summary>');
  w.line(0, '');
  w.line(6, '> I love OpenAPI. <3');
  w.line(0, '');
  w.line(6, '| Feature          | Availability |');
  w.line(6, '| ---------------- | ------------ |');
  w.line(6, '| Markdown Support | ✓            |');
  w.line(0, '');
  w.line(6, '![Empty placeholder image](https://images.placeholders.dev/?width=1280&height=720)');
  w.line(4, '</details>');
  w.line(2, 'version: 1.0.0');
  w.line(2, 'contact:');
  w.line(4, 'email: marc@scalar.com');
  w.line(0, 'servers:');
  w.line(2, '- url: https://galaxy.scalar.com');
  w.line(2, "- url: '{protocol}://void.scalar.com/{path}'");
  w.line(4, 'description: Responds with your request data');
  w.line(4, 'variables:');
  w.line(6, 'protocol:');
  w.line(8, 'enum:');
  w.line(10, '- https');
  w.line(8, 'default: https');
  w.line(6, 'path:');
  w.line(8, "default: ''");
  w.line(0, 'security:');
  w.line(2, '- bearerAuth: []');
  w.line(2, '- apiKeyQuery: []');
  w.line(0, 'tags:');
  w.line(2, '- name: Authentication');
  w.line(4, 'description:');
  w.line(6, 'Some endpoints are public, but some require authentication. We provide');
  w.line(6, 'all the required endpoints to create an account and authorize yourself.');
  w.line(0, 'paths:');
  for (let n = 0; n < planets; n++) {
    w.line(2, `'/planets${n}/{planetId}':`);
    w.line(4, 'get:');
    w.line(6, 'tags:');
    w.line(8, '- Planets');
    w.line(6, 'summary: Get a planet');
    w.line(6, `description: ${plain_sentence(random, 14)} What could go wrong anyway?`);
    w.line(6, `operationId: getPlanet${n}`);
    w.line(6, 'security:');
    w.line(8, '- {}');
    w.line(6, 'parameters:');
    w.line(8, "- '$ref': '#/components/parameters/planetId'");
    w.line(6, 'responses:');
    w.line(8, "'200':");
    w.line(10, 'description: Planet Found');
    w.line(10, 'content:');
    w.line(12, 'application/json:');
    w.line(14, 'schema:');
    w.line(16, "'$ref': '#/components/schemas/Planet'");
    w.line(4, 'delete:');
    w.line(6, `operationId: deletePlanet${n}`);
    w.line(6, 'description:');
    w.line(8, 'This endpoint was used to delete planets. Unfortunately, that caused');
    w.line(8, `a lot of trouble for planets with life. ${plain_sentence(random, 6)}`);
    w.line(6, 'deprecated: true');
    w.line(6, 'security:');
    w.line(8, '- basicAuth: []');
    w.line(8, '- oAuth2:');
    w.line(12, '- read:account');
    w.line(6, 'responses:');
    w.line(8, "'204':");
    w.line(10, 'description: No Content');
  }
  w.line(0, 'components:');
  w.line(2, 'securitySchemes:');
  w.line(4, 'oAuth2:');
  w.line(6, 'type: oauth2');
  w.line(6, 'flows:');
  w.line(8, 'authorizationCode:');
  w.line(10, 'authorizationUrl: /oauth/authorize');
  w.line(10, 'tokenUrl: http://localhost:5052/oauth/token');
  w.line(10, 'scopes:');
  w.line(12, 'read:account: read your account information');
  w.line(12, 'write:planets: modify planets in your account');
  w.line(2, 'parameters:');
  w.line(4, 'planetId:');
  w.line(6, 'name: planetId');
  w.line(6, 'in: path');
  w.line(6, 'required: true');
  w.line(6, 'schema:');
  w.line(8, 'type: integer');
  w.line(8, 'format: int64');
  w.line(8, 'examples:');
  w.line(10, '- 1');
  w.line(2, 'schemas:');
  w.line(4, 'Planet:');
  w.line(6, 'type: object');
  w.line(6, 'required:');
  w.line(8, '- id');
  w.line(6, 'properties:');
  w.line(8, 'description:');
  w.line(10, 'type:');
  w.line(12, '- string');
  w.line(12, "- 'null'");
  w.line(10, 'examples:');
  w.line(12, '- The red planet');
  w.line(8, 'offset:');
  w.line(10, 'description:');
  w.line(12, 'The number of items to skip before starting to collect the result');
  w.line(12, 'set');
  w.line(10, 'type: integer');
  w.line(10, 'default: 0');
  return w.text();
}
