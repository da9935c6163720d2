import { describe, expect, it } from 'vitest';
import type { SavedAuth } from '../workspace/document';
import { code_targets, generate_snippet, quote_literal, shell_word, snippet_request, snippet_source, type SnippetSource } from './codegen';
import { convert_postman_script } from './script_convert';

const src = (over: Partial<SnippetSource> = {}): SnippetSource => ({ method: 'GET', url: 'https://api.example.com/items', params: [], headers: [], body: null, auth: null, ...over });
const vault = (over: Partial<SavedAuth> = {}): SavedAuth => ({ credential_id: 'c', field: 'password', scheme: 'bearer', ...over });
const targets = code_targets.map((t) => t.id);

describe('snippet requests', () => {
  it.each<[string, SnippetSource, object, string?]>([
    ['params appended after "&" to a URL with a query', src({ url: 'https://x/a?v=2', params: [['a', '1'], ['b', 'x y'], [' ', 'dropped']] }), { url: 'https://x/a?v=2&a=1&b=x%20y' }],
    ['a vault API key with its header name and label', src({ auth: vault({ scheme: 'apikey', header_name: 'X-Key', location: 'query' }) }), { headers: [['X-Key', '<borrowed from vault: Billing>']] }, 'Billing'],
    ['a vault API key without a header name', src({ auth: vault({ scheme: 'apikey' }) }), { headers: [['X-Api-Key', '<borrowed from vault>']] }],
    ['SigV4 and Digest show as a bearer placeholder', src({ auth: vault({ scheme: 'sigv4' }) }), { headers: [['Authorization', 'Bearer <borrowed from vault>']] }],
    ['no body for GET', src({ body: 'x' }), { body: null }],
    ['no body for multipart', src({ method: 'post', body: 'x', body_type: 'multipart' }), { method: 'POST', body: null }],
    ['no body when empty', src({ method: 'POST', body: '' }), { body: null }],
    ['blank header names are dropped', src({ headers: [['', 'v'], ['A', '1']] }), { headers: [['A', '1']] }],
  ])('%s', (_, source, expected, label) => expect(snippet_request(source, label ?? null)).toMatchObject(expected));

  it.each<[string, Partial<SnippetSource>, [string, string][]]>([
    ['a JSON body gains the JSON type', { body_type: 'json' }, [['Content-Type', 'application/json']]],
    ['a body without a saved type counts as JSON', { body_type: null }, [['Content-Type', 'application/json']]],
    ['a GraphQL body is JSON', { body_type: 'graphql' }, [['Content-Type', 'application/json']]],
    ['a form body is form-encoded', { body_type: 'form', body: 'a=1' }, [['Content-Type', 'application/x-www-form-urlencoded']]],
    ['a text body is plain text', { body_type: 'text', body: 'hi' }, [['Content-Type', 'text/plain; charset=utf-8']]],
    ['a Content-Type of its own stays alone, in any case', { body_type: 'json', headers: [['content-TYPE', 'application/vnd.x+json']] }, [['content-TYPE', 'application/vnd.x+json']]],
    ['no body, no derived type', { body_type: 'json', body: '' }, []],
    ['the derived type comes before the credential placeholder', { body_type: 'json', auth: vault() }, [['Content-Type', 'application/json'], ['Authorization', 'Bearer <borrowed from vault>']]],
  ])('headers as the send writes them: %s', (_, over, headers) => {
    const source = src({ method: 'POST', body: '{"a":1}', ...over });
    expect(snippet_request(source, null).headers).toEqual(headers);
    const curl_headers = generate_snippet('curl', source, null).split(' \\\n').filter((l) => l.startsWith('  -H '));
    expect(curl_headers).toEqual(headers.map(([n, v]) => `  -H ${shell_word(`${n}: ${v}`)}`));
  });

  it.each([
    ['plain', 'plain', '"plain"'],
    ['quotes and backslashes', 'a"b\\c', '"a\\"b\\\\c"'],
    ['line breaks', 'a\r\nb', '"a\\r\\nb"'],
  ])('quote_literal: %s', (_, value, literal) => expect(quote_literal(value)).toBe(literal));

  it('PHP literals escape the dollar sign; shell words close and reopen around a single quote', () => {
    expect(quote_literal('$HOME', true)).toBe('"\\$HOME"');
    expect(shell_word("it's")).toBe(`'it'\\''s'`);
  });
});

describe('generate_snippet', () => {
  const post = src({ method: 'post', url: 'https://x/a', headers: [['Content-Type', 'application/json']], body: '{\n  "a": 1\n}' });

  it('writes cURL from the request itself, lines joined by " \\" and a line break', () => {
    expect(generate_snippet('curl', { ...post, auth: vault() }, 'Main')).toBe(
      ["curl -X 'post' 'https://x/a'", "  -H 'Content-Type: application/json'", "  -H 'Authorization: Bearer <borrowed from vault: Main>'", "  --data-raw '{\n  \"a\": 1\n}'"].join(' \\\n'),
    );
  });

  it('writes fetch, axios and Python in their shapes', () => {
    expect(generate_snippet('js-fetch', post, null)).toBe(
      ['const res = await fetch("https://x/a", {', '  method: "POST",', '  headers: {', '    "Content-Type": "application/json"', '  },', '  body: "{\\n  \\"a\\": 1\\n}"', '});', 'const data = await res.text();', 'console.log(res.status, data);'].join('\n'),
    );
    expect(generate_snippet('node-axios', src(), null)).toBe(['import axios from "axios";', '', 'const res = await axios({', '  method: "get",', '  url: "https://api.example.com/items"', '});', 'console.log(res.status, res.data);'].join('\n'));
    expect(generate_snippet('python', src(), null)).toBe(['import requests', '', 'resp = requests.request("GET", "https://api.example.com/items")', 'print(resp.status_code, resp.text)'].join('\n'));
  });

  it('writes Go with the strings package only for a body', () => {
    const without = generate_snippet('go', src(), null);
    expect(without).not.toContain('"strings"');
    expect(without).toContain('\treq, _ := http.NewRequest("GET", "https://api.example.com/items", nil)');
    expect(generate_snippet('go', post, null)).toContain('\t"strings"\n)');
  });

  it('writes PHP without a header line when there are no headers, and HTTPie items', () => {
    expect(generate_snippet('php', src(), null)).not.toContain('CURLOPT_HTTPHEADER');
    expect(generate_snippet('httpie', post, null)).toBe(["http 'POST' 'https://x/a'", "'Content-Type:application/json'", `--raw='{\n  "a": 1\n}'`].join(' \\\n  '));
  });

  it('puts no literal bearer token in any snippet (it is not part of the source)', () => {
    for (const t of targets) expect(generate_snippet(t, src({ headers: [['X', '1']] }), null)).not.toMatch(/Bearer/);
  });
});

describe('convert_postman_script', () => {
  it.each([
    ['pm.expect(x).to.not.be.true', 'vaviz.expect(x).not.toBeTrue()', 0],
    ['pm.expect(x).to.not.be.empty', 'vaviz.expect(x).not.be.empty', 0],
    ['pm.request.headers.add({key: "X-A", value: "1"})', 'vaviz.request.setHeader("X-A", "1")', 0],
    ['pm.request.headers.upsert({\n  key: k,\n  value: f(a, b)\n})', 'vaviz.request.setHeader(k, f(a, b))', 0],
    ['pm.test("t", () => pm.expect(pm.response.code).to.equal(200));', 'vaviz.check("t", () => vaviz.expect(vaviz.response.status).toBe(200));', 0],
    ['const t = pm.response.responseTime; pm.response.json().a', 'const t = vaviz.response.time; vaviz.response.json().a', 0],
    ['pm.environment.set("a", pm.globals.get("b")); pm.collectionVariables.unset("c"); pm.variables.get("d")', 'vaviz.vars.env.set("a", vaviz.vars.global.get("b")); vaviz.vars.collection.unset("c"); vaviz.vars.get("d")', 0],
    ['pm.expect(a).to.have.property("x"); pm.expect(b).to.be.an("array"); pm.expect(c).to.include(1)', 'vaviz.expect(a).toHave("x"); vaviz.expect(b).toBeType("array"); vaviz.expect(c).toContain(1)', 0],
    ['npm.test(1); pm.response.codes', 'npm.test(1); pm.response.codes', 1],
    ['pm.sendRequest(url)', 'pm.sendRequest(url)', 1],
  ])('%s', (script, code, warnings) => {
    const r = convert_postman_script(script);
    expect(r.code).toBe(code);
    expect(r.warnings.length).toBe(warnings);
  });

  it('warns per left-over line and adds the status hint', () => {
    const r = convert_postman_script('// ok\npm.response.to.have.status(200);');
    expect(r.code).toBe('// ok\npm.response.to.have.status(200);');
    expect(r.warnings).toEqual([
      "line 2: couldn't fully convert — review: pm.response.to.have.status(200);",
      'pm.response.to.have.status(n) → use vaviz.check("status", () => vaviz.expect(vaviz.response.status).toBe(n))',
    ]);
  });

  it('cuts a warned line to 80 characters', () => {
    const line = 'pm.info.x(' + 'a'.repeat(100) + ')';
    expect(convert_postman_script(line).warnings[0]).toBe(`line 1: couldn't fully convert — review: ${line.slice(0, 80)}`);
  });
});

describe('snippet_source', () => {
  it('reads the editor draft, keeping only a vault authentication', () => {
    const draft = { method: 'POST', url: 'u', params: [['a', '1'], ['bad']], headers: [['H', 'v']], body: 'b', body_type: 'json', auth: { credential_id: 'c', field: 'f', scheme: 'apikey' }, bearer: 'literal' };
    expect(snippet_source(draft)).toEqual({ method: 'POST', url: 'u', params: [['a', '1']], headers: [['H', 'v']], body: 'b', body_type: 'json', auth: { credential_id: 'c', field: 'f', scheme: 'apikey' } });
    expect(snippet_source({ auth: null }).auth).toBeNull();
  });
});
