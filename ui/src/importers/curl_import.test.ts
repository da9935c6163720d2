/// <reference types="node" />
import { execFileSync, spawn } from 'node:child_process';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CURL_URL_FILE, NO_CURL_URL, NOT_CURL, curl_words, data_file_note, parse_curl } from './curl_import';
import { code_targets, generate_snippet, snippet_source } from './codegen';
import { import_text } from './import_text';
import { fixture } from './fixtures';

function parsed(text: string) {
  const r = parse_curl(text);
  if (!r.ok) throw new Error(r.error);
  return r;
}

describe('curl_words', () => {
  it.each([
    [`a 'b c' d`, ['a', 'b c', 'd']],
    [`-H"X: 1"'y'z`, ['-HX: 1yz']],
    [`'it\\'s'`, ['it\\s']],
    [`"unclosed to the end`, ['unclosed to the end']],
    [`  spaced   out  `, ['spaced', 'out']],
    [`''`, ['']],
  ])('%s', (text, words) => expect(curl_words(text)).toEqual(words));
});

/** The words bash itself makes of a text (no expansions other than quoting in these cases). */
const bash_words = (text: string): string[] => execFileSync('bash', ['-c', `printf '%s\\0' ${text}`], { encoding: 'utf8' }).split('\0').slice(0, -1);

describe("curl_words: bash's $'…' quoting", () => {
  it.each([
    [`$'{\\n  "a": 1\\n}'`],
    [`$'it\\'s \\"q\\" \\\\ back'`],
    [`$'tab\\there\\r'`],
    [`$'\\x41\\x7e\\xc3\\xa9 \\101\\0101'`],
    [`$'\\u00e9\\u20AC \\U0001F36A \\u0021'`],
    [`$'\\a\\b\\e\\f\\v\\?'`],
    [`$'unknown \\q \\z'`],
    [`pre$'\\n'post 'x'$'y'`],
    [`'a$'b "$'"`],
  ])('%s reads as bash reads it', (text) => expect(curl_words(text)).toEqual(bash_words(text)));

  it('runs an unclosed $ quote to the end', () => expect(curl_words(`a $'b\\nc`)).toEqual(['a', 'b\nc']));
});

describe('curl_words: backslashes as a POSIX shell reads them', () => {
  // CouchDB's and other documentation lines: escapes outside quotes, escaped quotes inside double quotes.
  it.each([
    [`http://localhost:5984/testdb/lin\\@example.com`],
    [`'http://x/q?'keys=\\[\\"a\\"\\]`],
    [`-d "{\\"name\\": \\"it's\\", \\"cost\\": \\"\\$5\\", \\"path\\": \\"C:\\\\tmp\\", \\"re\\": \\"\\d+\\"}"`],
    [`a\\ b c\\\\d 'e\\f' "g\\'h"`],
  ])('%s reads as bash reads it', (text) => expect(curl_words(text)).toEqual(bash_words(text)));
});

describe('parse_curl', () => {
  it.each([
    ['the first word must be curl', 'curly https://x', NOT_CURL],
    ['not a command at all', 'wget https://x', NOT_CURL],
    ['a URL is needed', 'curl -X POST', NO_CURL_URL],
  ])('refuses: %s', (_, text, error) => expect(parse_curl(text)).toEqual({ ok: false, error }));

  it('leaves secret headers and -u out whatever their value, and keeps the rest in order', () => {
    const r = parsed(`curl https://api.example.com/x -H 'Authorization: {{token}}' -H 'Accept: text/plain' -u ada:pw -H 'COOKIE: a=1' -H 'X-Trace:  7 '`);
    expect(r.request.headers).toEqual([
      ['Accept', 'text/plain'],
      ['X-Trace', '7'],
    ]);
    expect(r.secrets).toEqual(['"Authorization" header', 'basic auth (-u)', '"COOKIE" header']);
  });

  it('ignores a header word whose colon is missing or first', () => {
    expect(parsed(`curl https://x -H ':odd' -H 'nocolon' -H 'A: b'`).request.headers).toEqual([['A', 'b']]);
  });

  it.each([
    ['no data: GET, no body', `curl https://x`, 'GET', null, 'none'],
    ['empty data: still GET, body type none', `curl https://x -d ''`, 'GET', '', 'none'],
    ['JSON data without a type: POST json', `curl https://x -d '{"a":1}'`, 'POST', '{"a":1}', 'json'],
    ['text data: POST text', `curl https://x --data-raw 'a b'`, 'POST', 'a b', 'text'],
    ['form content type', `curl https://x -H 'Content-Type: application/x-www-form-urlencoded' -d a=1`, 'POST', 'a=1', 'form'],
    ['a json content type wins over the text', `curl https://x -H 'content-type: application/vnd.api+json' -d 'x'`, 'POST', 'x', 'json'],
    ['data options are joined with "&", as curl joins them', `curl https://x -d one --data-binary two --data-raw '@three'`, 'POST', 'one&two&@three', 'text'],
    ['an explicit method stands', `curl -X PUT https://x`, 'PUT', null, 'none'],
    ['-X at the end means GET', `curl https://x -X`, 'GET', null, 'none'],
  ])('%s', (_, text, method, body, body_type) => {
    const r = parsed(text).request;
    expect([r.method, r.body, r.body_type]).toEqual([method, body, body_type]);
  });

  it.each([
    ['a command split over lines reads as one', 'curl \\\n  https://x/a \\\r\n  -X DELETE', 'https://x/a'],
    ['an option without argument before a quoted address', `curl --compressed 'https://x/q?a=1'`, 'https://x/q?a=1'],
    ['an option argument is taken first, then replaced by an address with a scheme', `curl -b session=1 'http://x/y'`, 'http://x/y'],
    ['a plain word becomes the URL only while there is none', `curl example.com other.org`, 'example.com'],
  ])('%s', (_, text, url) => expect(parsed(text).request.url).toBe(url));

  it.each([
    ['-F and --json with their arguments', `curl -F 'name=x' --json '{"a":1}' https://a.example/up`, 'https://a.example/up', ['-F', '--json']],
    ['an argument without a scheme is not the URL', `curl -A agent -e https://ref.example --referer r2 a.example/x`, 'a.example/x', ['-A', '-e', '--referer']],
    ['-T, --url-query and a flag, each named once', `curl -T f.txt --url-query q=1 -k -T g.txt https://a.example`, 'https://a.example', ['-T', '--url-query', '-k']],
    ['--url names the address', `curl --url a.example/y -k`, 'a.example/y', ['-k']],
    ['output and transfer flags lose nothing and are not named', `curl -sSL --compressed -v -s https://a.example`, 'https://a.example', []],
    ['a cluster holding another flag is named whole', `curl -sk https://a.example`, 'https://a.example', ['-sk']],
  ])('skips options not imported together with their argument: %s', (_, text, url, skipped) => {
    const r = parsed(text);
    expect(r.request.url).toBe(url);
    expect(r.skipped).toEqual(skipped);
  });

  it.each([
    ['-G moves the data into the query', `curl -G https://x/s -d a=1 --data-urlencode q=x -d 'b=2'`, 'GET', 'https://x/s?a=1&b=2', null],
    ['--get after an existing query, before the fragment', `curl 'https://x/s?v=1#top' --get -d a=1`, 'GET', 'https://x/s?v=1&a=1#top', null],
    ['-G inside a cluster of flags', `curl -sG https://x/s -d a=1`, 'GET', 'https://x/s?a=1', null],
    ['-G with another method given keeps it', `curl -G -X DELETE https://x/s -d a=1`, 'DELETE', 'https://x/s?a=1', null],
    ['-G without data changes nothing', `curl -G https://x/s`, 'GET', 'https://x/s', null],
  ])('%s', (_, text, method, url, body) => {
    const r = parsed(text);
    expect([r.request.method, r.request.url, r.request.body, r.request.body_type]).toEqual([method, url, body, 'none']);
  });

  it.each([
    ['-d @file: a POST with the body left empty', `curl -X POST https://x/db/_bulk_docs -H 'Content-Type: application/json' -d @docs.json`, 'POST', 'https://x/db/_bulk_docs', '', 'json', [data_file_note('docs.json', false)]],
    ['--data-binary @- reads standard input', `curl https://x/up --data-binary @-`, 'POST', 'https://x/up', '', 'text', [data_file_note('-', false)]],
    ['a file among other data leaves the whole body out', `curl https://x/f -d a=1 -d @rest.txt`, 'POST', 'https://x/f', '', 'text', [data_file_note('rest.txt', false)]],
    ['-G with data from a file adds no query', `curl -G https://x/s -d @query.txt`, 'GET', 'https://x/s', null, 'none', [data_file_note('query.txt', true)]],
    ['--data-raw reads no file', `curl https://x/f --data-raw @handle`, 'POST', 'https://x/f', '@handle', 'text', []],
  ])('%s', (_, text, method, url, body, body_type, notes) => {
    const r = parsed(text);
    expect([r.request.method, r.request.url, r.request.body, r.request.body_type, r.notes]).toEqual([method, url, body, body_type, notes]);
  });

  it('says the body is a file\'s in the import message', () => {
    const outcome = import_text(`curl -X PUT http://127.0.0.1:5984/db/doc -d @doc.json`);
    expect(outcome.ok && outcome.message).toBe(`Imported 1 request from cURL. ${data_file_note('doc.json', false)}`);
    expect(data_file_note('doc.json', false)).toBe('curl reads the body from the file "doc.json", which was not imported: the body is left empty, paste the file\'s text under Body.');
  });

  // CouchDB's documentation writes its admin's password into the URL.
  it.each([
    ['a password in the URL is left out, the user name stays', `curl -X PUT http://adm:s3cret@127.0.0.1:5984/test`, 'http://adm@127.0.0.1:5984/test', ['password in the URL']],
    ['also without a scheme, and with an "@" in the password', `curl 'adm:p@ss@localhost:5984/_all_dbs?x=a@b'`, 'adm@localhost:5984/_all_dbs?x=a@b', ['password in the URL']],
    ['a placeholder password is left out too, as -u is', `curl 'https://{{user}}:{{pass}}@x.example/a'`, 'https://{{user}}@x.example/a', ['password in the URL']],
    ['a user name alone is no secret', `curl http://adm@127.0.0.1:5984/test`, 'http://adm@127.0.0.1:5984/test', []],
    ['an "@" after the host is no user information', `curl 'http://x.example/a:b@c?d=e:f@g'`, 'http://x.example/a:b@c?d=e:f@g', []],
  ])('%s', (_, text, url, secrets) => {
    const r = parsed(text);
    expect([r.request.url, r.secrets]).toEqual([url, secrets]);
  });

  it('keeps the URL\'s password out of the saved request, its name and every snippet, and counts it', () => {
    const outcome = import_text(`curl -X PUT http://adm:s3cret@127.0.0.1:5984/test -H 'Accept: application/json'`);
    if (!outcome.ok || !outcome.collection) throw new Error('not imported');
    expect(outcome.message).toBe('Imported 1 request from cURL. 1 secret(s) left out.');
    expect(outcome.collection.secretsFound).toEqual(['password in the URL']);
    const saved = outcome.collection.collections[0].requests[0];
    expect(JSON.stringify(saved)).not.toContain('s3cret');
    for (const { id } of code_targets) expect(generate_snippet(id, snippet_source(saved as never), null)).not.toContain('s3cret');
  });

  it('fills the fixed fields of an imported request', () => {
    expect(parsed('curl https://x').request).toMatchObject({
      params: [],
      bearer: null,
      basic_auth: null,
      captures: [],
      oauth2: null,
      mtls: null,
      settings: { follow_redirects: true, verify_tls: true, timeout_ms: null, decompress: true },
    });
  });

  it('reads the browsers\' "Copy as cURL" lines', () => {
    const [chromium, firefox] = fixture('copy-as-curl.txt').split(/\n\s*\n/);
    const c = parsed(chromium);
    expect(c.request.method).toBe('POST');
    expect(c.request.url).toBe('https://shop.example.com/api/cart?lang=en');
    expect(c.request.body_type).toBe('json');
    expect(c.request.headers.map(([n]) => n)).toEqual(['accept', 'accept-language', 'content-type', 'origin', 'user-agent']);
    expect(c.secrets).toEqual(['"authorization" header', '"cookie" header']);
    const f = parsed(firefox);
    const [, , ansi] = fixture('copy-as-curl.txt').split(/\n\s*\n/);
    const a = parsed(ansi);
    expect(a.request.body).toBe('{\n  "text": "it\'s \\"fine\\" \\\\ ok",\n  "note": "🍪 café é 🍪!"\n}');
    expect(JSON.parse(a.request.body!)).toEqual({ text: 'it\'s "fine" \\ ok', note: '🍪 café é 🍪!' });
    expect(a.request.headers).toContainEqual(['x-note', 'tab\there']);
    expect(a.skipped).toEqual([]);
    expect([f.request.method, f.request.url, f.request.headers.length, f.secrets]).toEqual(['DELETE', 'https://shop.example.com/api/orders/7', 7, []]);
  });

  describe('header edits and arguments read from files', () => {
    const [removing, from_files, url_file] = fixture('curl-header-edits.txt').split(/\n\s*\n/);

    it('a header with nothing after its colon removes that header, as curl does', () => {
      const r = parsed(removing);
      expect(r.request.headers).toEqual([
        ['accept', 'application/json'],
        ['user-agent', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36'],
        ['Accept-Language', 'en-GB,en;q=0.9'],
      ]);
      expect([r.secrets, r.skipped]).toEqual([[], []]);
    });

    it.each([
      ['an empty Authorization removes nothing secret and reports nothing', `curl -H 'Authorization:' https://a.example`, [], []],
      ['a removal applies only to what came before', `curl -H 'Host:' -H 'Host: b.example' https://a.example`, [['Host', 'b.example']], []],
      ['a header without a colon is still ignored', `curl -H 'X-Odd' -H ':x' https://a.example`, [], []],
    ])('%s', (_, text, headers, secrets) => {
      const r = parsed(text);
      expect([r.request.headers, r.secrets]).toEqual([headers, secrets]);
    });

    it('names the header files it did not read among the options not imported', () => {
      const r = parsed(from_files);
      expect(r.skipped).toEqual(['-H @headers.txt', '--header @-']);
      expect([r.request.method, r.request.url, r.request.body_type, r.request.headers]).toEqual(['POST', 'https://shop.example.com/api/cart', 'json', [['content-type', 'application/json']]]);
    });

    it('refuses a URL read from a file instead of importing "@file" as the address', () => {
      expect(parse_curl(url_file)).toEqual({ ok: false, error: CURL_URL_FILE });
      expect(parse_curl('curl --url @- https://a.example')).toEqual({ ok: false, error: CURL_URL_FILE });
      expect(CURL_URL_FILE).toMatch(/--url @file/);
    });
  });
});

/** What a loopback server received from one request. */
interface Captured {
  method: string;
  target: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

describe('options with their value attached, as curl itself sends them', () => {
  let server: Server;
  let base = '';
  const captured: Captured[] = [];
  const body_of = (req: IncomingMessage) =>
    new Promise<string>((resolve) => {
      const chunks: Buffer[] = [];
      req.on('data', (c: Buffer) => chunks.push(c));
      req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    });
  beforeAll(async () => {
    server = createServer(async (req, res) => {
      captured.push({ method: req.method ?? '', target: req.url ?? '', headers: req.headers, body: await body_of(req) });
      res.writeHead(200).end('{}');
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => server.close());

  /** Runs the line with the real curl (its host replaced by the loopback server's) and answers what arrived. */
  const sent_by_curl = (line: string) =>
    new Promise<Captured>((resolve, reject) => {
      captured.length = 0;
      const child = spawn('bash', ['-c', `${line.replace('HOST', base)} -o /dev/null`], { stdio: ['ignore', 'ignore', 'pipe'] });
      let err = '';
      child.stderr.on('data', (d) => (err += d));
      child.on('close', (code) => (code === 0 && captured.length === 1 ? resolve(captured[0]) : reject(new Error(`curl ${code}: ${err}`))));
    });

  // Lines as server documentation writes them (Prometheus' admin calls, Elasticsearch's index calls).
  it.each([
    ['-XPOST', `curl -XPOST HOST/api/v1/admin/tsdb/snapshot`, []],
    ['-sXPUT with -HName:value and -d attached', `curl -sXPUT 'HOST/my-index/_doc/1?refresh' -HContent-Type:application/json -d'{"user":"kimchy"}'`, []],
    ['-uuser:password stays out as a separate -u does', `curl -uelastic:changeme -XGET 'HOST/_cat/health?v'`, ['basic auth (-u)']],
    ['-HAuthorization:… stays out as a separate -H does', `curl '-HAuthorization: Bearer abc' -HAccept:text/plain HOST/x`, ['"Authorization" header']],
    ['-dbody makes a POST', `curl -dname=ada -HX-Trace:7 HOST/form`, []],
    ['-sH with its argument the next word', `curl -sH 'X-Trace: 8' -XDELETE HOST/items/3`, []],
    ['a backslash outside quotes escapes the next character', `curl HOST/testdb/lin\\@example.com`, []],
    ['escaped brackets in a query, curl told not to glob', `curl --globoff HOST/db/_all_docs?keys=\\[1,2\\]`, [], ['--globoff']],
    ['escaped quotes inside a double-quoted body', `curl -X POST HOST/db -H "Content-Type: application/json" -d "{\\"_id\\": \\"a\\\\b\\"}"`, []],
    ['several -d joined with "&"', `curl HOST/form -d 'a=1' -d 'b=2' --data-binary 'c=3'`, []],
    ['-G puts the data into the query', `curl -G HOST/search -d 'q=couch' -d limit=5`, []],
    ['-G after a query, -X given', `curl -X DELETE --get 'HOST/items?v=2' -d id=7`, []],
  ])('%s', async (_, line, secrets, skipped: string[] = []) => {
    const sent = await sent_by_curl(line);
    const r = parsed(line.replace('HOST', base));
    expect([r.request.method, new URL(r.request.url).pathname + new URL(r.request.url).search]).toEqual([sent.method, sent.target]);
    for (const [name, value] of r.request.headers) expect([name, sent.headers[name.toLowerCase()]]).toEqual([name, value]);
    expect(r.request.body ?? '').toBe(sent.body);
    expect(r.secrets).toEqual(secrets);
    expect(r.skipped).toEqual(skipped);
  });
});
