/// <reference types="node" />
// Every generated snippet run by its real tool against a loopback echo
// server: all seven must deliver the same request, whatever the values hold.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { code_targets, generate_snippet, type CodeTarget, type SnippetSource } from './codegen';

interface Received {
  method: string;
  url: string;
  headers: Record<string, string | undefined>;
  body: string;
}

const SHOWN_HEADERS = ['x-quote', 'x-shell', 'x-php', 'content-type', 'authorization'];

const scratch = mkdtempSync(join(tmpdir(), 'qm-snippets-'));
// The axios snippet imports "axios", which the end-to-end tests' packages hold.
const e2e_dir = fileURLToPath(new URL('../../../tests/e2e/', import.meta.url));
const node_scratch = join(e2e_dir, 'artifacts', 'snippets');

/**
 * The request target with its query decoded: Node's URL parser also encodes "'"
 * in a query, which the other tools send as it stands; both mean the same.
 */
function decoded_target(target: string): string {
  const [path, query = ''] = target.split('?');
  return `${path} ${JSON.stringify([...new URLSearchParams(query)])}`;
}

function read_body(req: IncomingMessage): Promise<string> {
  return new Promise((resolve) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

/** A loopback server of one case's own that answers "echoed" and keeps what it received. */
interface Echo {
  base: string;
  received: Received[];
  /** The request targets as they arrived, undecoded. */
  raw_targets: string[];
  close: () => Promise<void>;
}

async function start_echo(): Promise<Echo> {
  const received: Received[] = [];
  const raw_targets: string[] = [];
  const server: Server = createServer(async (req, res) => {
    const headers = Object.fromEntries(SHOWN_HEADERS.map((h) => [h, req.headers[h] as string | undefined]));
    raw_targets.push(req.url ?? '');
    received.push({ method: req.method ?? '', url: decoded_target(req.url ?? ''), headers, body: await read_body(req) });
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end('echoed');
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    received,
    raw_targets,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

beforeAll(() => {
  mkdirSync(node_scratch, { recursive: true });
});

afterAll(() => {
  rmSync(scratch, { recursive: true, force: true });
  rmSync(node_scratch, { recursive: true, force: true });
});

/** Values that would break out of a badly quoted literal or shell word. */
const request = (base: string): SnippetSource => ({
  method: 'PUT',
  url: `${base}/items/7?v=2`,
  params: [
    ['q', "it's $HOME `id`"],
    ['n', '1'],
  ],
  headers: [
    ['X-Quote', `say "hi" and 'bye' \\ done`],
    ['X-Shell', '$(touch /tmp/qm-snippet-pwned) `id` ${PATH}'],
    ['X-PHP', '{$x} $y \\$z'],
    ['Content-Type', 'application/json'],
  ],
  body: `{\n  "name": "O'Brien $USER",\n  "cmd": "\`rm -rf /\` \\\\ \\"q\\""\n}`,
  body_type: 'json',
  auth: { credential_id: 'c', field: 'token', scheme: 'bearer' },
});

/** Runs a tool to its end without holding this process: its status and everything it wrote. */
function run(command: string, args: string[], cwd: string, env: Record<string, string> = {}): Promise<{ code: number | null; out: string }> {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('error', (e) => (out += String(e)));
    child.on('close', (code) => resolve({ code, out }));
  });
}

/** Runs the snippet as its tool would, in a folder of the case's own (the cases run side by side). */
function runner(target: CodeTarget, snippet: string): Promise<{ code: number | null; out: string }> {
  const dir = mkdtempSync(join(target === 'js-fetch' || target === 'node-axios' ? node_scratch : scratch, `${target}-`));
  const file = (name: string) => {
    writeFileSync(join(dir, name), snippet);
    return join(dir, name);
  };
  switch (target) {
    case 'curl':
      return run('bash', ['-c', snippet], dir);
    case 'httpie':
      // HTTPie reads a body from a standard input that is not a terminal unless told otherwise;
      // as typed into a terminal, the snippet's standard input is one.
      return run('script', ['-qec', snippet, '/dev/null'], dir);
    case 'python':
      return run('/usr/bin/python3', [file('snippet.py')], dir);
    case 'go':
      // One build cache for every case: Go's cache takes builds side by side.
      return run('go', ['run', file('main.go')], dir, { GOCACHE: join(scratch, 'go-cache'), GOPATH: join(scratch, 'go'), GO111MODULE: 'off' });
    case 'php':
      return run('php', [file('snippet.php')], dir);
    case 'js-fetch':
    case 'node-axios':
      return run('node', [file(`${target}.mjs`)], dir);
  }
}

/** Bodies whose Content-Type comes from the body type alone; one starts with "@", which curl's -d reads as a file name. */
const typed_body = (base: string, body: string, body_type: string): SnippetSource => ({
  method: 'POST',
  url: `${base}/typed`,
  params: [],
  headers: [],
  body,
  body_type,
  auth: null,
});

/** A GET of a documented query that curl would read as a URL glob. */
const glob_get = (base: string, target: string): SnippetSource => ({ method: 'GET', url: base + target, params: [], headers: [], body: null, body_type: 'none', auth: null });

/** Queries from server documentation holding "{ } [ ]": a Prometheus label filter and PostgREST filters. */
const GLOB_TARGETS = [
  '/api/v1/targets?labels={"job":"prometheus","a":"b"}',
  '/people?or=(age.lt.18,age.gt.21)&during=ov.[2017-01-01,2017-06-30]',
];

describe('generated snippets run by their real tools', () => {
  const expected = (): Received => ({
    method: 'PUT',
    url: decoded_target("/items/7?v=2&q=it's%20%24HOME%20%60id%60&n=1"),
    headers: {
      'x-quote': `say "hi" and 'bye' \\ done`,
      'x-shell': '$(touch /tmp/qm-snippet-pwned) `id` ${PATH}',
      'x-php': '{$x} $y \\$z',
      'content-type': 'application/json',
      authorization: 'Bearer <borrowed from vault: Main>',
    },
    body: request('').body!,
  });
  const plain_get = (target: string): Received => ({
    method: 'GET',
    url: decoded_target(target),
    headers: { 'x-quote': undefined, 'x-shell': undefined, 'x-php': undefined, 'content-type': undefined, authorization: undefined },
    body: '',
  });
  const typed = (body: string, content_type: string): Received => ({
    method: 'POST',
    url: decoded_target('/typed'),
    headers: { 'x-quote': undefined, 'x-shell': undefined, 'x-php': undefined, 'content-type': content_type, authorization: undefined },
    body,
  });

  const cases: [string, (base: string) => SnippetSource, () => Received][] = [
    ['the request as written', request, expected],
    ['a JSON body with the type its body type implies', (base) => typed_body(base, '{"a": [1, 2]}', 'json'), () => typed('{"a": [1, 2]}', 'application/json')],
    ['a body starting with "@" as text', (base) => typed_body(base, '@/etc/hostname', 'text'), () => typed('@/etc/hostname', 'text/plain; charset=utf-8')],
    ...GLOB_TARGETS.map((target): [string, (base: string) => SnippetSource, () => Received] => [`the query ${target}`, (base) => glob_get(base, target), () => plain_get(target)]),
  ];

  // The tools run side by side, as many at once as vitest's maxConcurrency lets (5), each case
  // against an echo server of its own; the worker waits for them without being held.
  it.concurrent.for(code_targets.flatMap((t) => cases.map(([name, source, want]) => [t.id, name, source, want] as const)))(
    '%s delivers %s',
    { timeout: 120_000 },
    async ([target, , source, want], { expect }) => {
      const echo = await start_echo();
      try {
        const result = await runner(target, generate_snippet(target, source(echo.base), 'Main'));
        expect(result.out).toContain('echoed');
        expect(result.code).toBe(0);
        expect(echo.received).toEqual([want()]);
      } finally {
        await echo.close();
      }
    },
  );

  // The app hands the URL to libcurl as it stands (CURLOPT_URL), so the request line is the URL's own text: so is curl's with --globoff.
  it.concurrent.for(GLOB_TARGETS)('curl sends %s exactly as the app does, as one request', async (target, { expect }) => {
    const echo = await start_echo();
    try {
      const snippet = generate_snippet('curl', glob_get(echo.base, target), null);
      expect(snippet.split('\n')[0]).toMatch(/^curl --globoff -X 'GET' /);
      const result = await runner('curl', snippet);
      expect(result.code).toBe(0);
      expect(echo.raw_targets).toEqual([target]);
    } finally {
      await echo.close();
    }
  });

  it('leaves --globoff out of a URL curl does not glob', () => expect(generate_snippet('curl', glob_get('http://127.0.0.1:1', '/a?b=1'), null)).not.toContain('--globoff'));
});
