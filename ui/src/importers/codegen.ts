// Ready-to-run snippets of the request being edited, for seven clients. A
// vault-held credential never appears: a placeholder naming it stands in its place.
import { append_query, content_type_for } from '../request/encoding';
import type { Pair, SavedAuth } from '../workspace/document';

export const code_targets = [
  { id: 'curl', label: 'cURL' },
  { id: 'js-fetch', label: 'JavaScript (fetch)' },
  { id: 'node-axios', label: 'Node (axios)' },
  { id: 'python', label: 'Python (requests)' },
  { id: 'go', label: 'Go (net/http)' },
  { id: 'php', label: 'PHP (cURL)' },
  { id: 'httpie', label: 'HTTPie' },
] as const;

export type CodeTarget = (typeof code_targets)[number]['id'];

/** The editor's request as the generators read it (the URL as typed, placeholders unresolved). */
export interface SnippetSource {
  method: string;
  url: string;
  params: Pair[];
  headers: Pair[];
  body: string | null;
  body_type?: string | null;
  /** The vault authentication, when the request borrows one. */
  auth: SavedAuth | null;
}

const pairs_of = (v: unknown): Pair[] =>
  Array.isArray(v) ? v.filter((p): p is Pair => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && typeof p[1] === 'string') : [];

/** The editor's draft (`draft_from_editor`) as the generators read it: its vault authentication only. */
export function snippet_source(draft: Record<string, unknown>): SnippetSource {
  const auth = draft.auth;
  const vault = typeof auth === 'object' && auth !== null && typeof (auth as SavedAuth).credential_id === 'string' ? (auth as SavedAuth) : null;
  return {
    method: typeof draft.method === 'string' ? draft.method : 'GET',
    url: typeof draft.url === 'string' ? draft.url : '',
    params: pairs_of(draft.params),
    headers: pairs_of(draft.headers),
    body: typeof draft.body === 'string' ? draft.body : null,
    body_type: typeof draft.body_type === 'string' ? draft.body_type : null,
    auth: vault,
  };
}

export interface SnippetRequest {
  method: string;
  url: string;
  headers: Pair[];
  body: string | null;
}

export function credential_placeholder(label: string | null): string {
  return label ? `<borrowed from vault: ${label}>` : '<borrowed from vault>';
}

function placeholder_header(auth: SavedAuth, label: string | null): Pair {
  const value = credential_placeholder(label);
  if (auth.scheme === 'apikey') return [auth.header_name || 'X-Api-Key', value];
  return ['Authorization', `Bearer ${value}`];
}

const named = (pairs: Pair[]) => pairs.filter(([name]) => name.trim() !== '');

/** The body, or none for GET, the types "none" and "multipart", and an empty text. */
function body_of(src: SnippetSource): string | null {
  if (src.method.toUpperCase() === 'GET' || src.body_type === 'none' || src.body_type === 'multipart') return null;
  return src.body === null || src.body === '' ? null : src.body;
}

/**
 * The headers the send puts on the wire: the named ones, the Content-Type the
 * body type implies when there is a body and none is given, then the placeholder
 * of a borrowed credential.
 */
function headers_of(src: SnippetSource, label: string | null): Pair[] {
  const headers = named(src.headers);
  const derived = body_of(src) === null ? null : content_type_for(src.body_type ?? 'json');
  if (derived !== null && !headers.some(([name]) => name.trim().toLowerCase() === 'content-type')) headers.push(['Content-Type', derived]);
  return src.auth ? [...headers, placeholder_header(src.auth, label)] : headers;
}

export function snippet_request(src: SnippetSource, label: string | null): SnippetRequest {
  return { method: src.method.toUpperCase(), url: append_query(src.url, src.params), headers: headers_of(src, label), body: body_of(src) };
}

/** A double-quoted literal: backslash, double quote, line feed and carriage return escaped (and "$" for PHP). */
export function quote_literal(value: string, dollar = false): string {
  let out = value.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\r/g, '\\r');
  if (dollar) out = out.replace(/\$/g, '\\$');
  return `"${out}"`;
}

/** A single-quoted shell word; a single quote inside is written '\''. */
export function shell_word(value: string): string {
  return `'${value.replace(/'/g, "'\\''")}'`;
}

const L = (v: string) => quote_literal(v);

/** The characters curl reads as a URL glob ({a,b} and [1-9]); with --globoff it sends them as they stand. */
const GLOB_CHARACTERS = /[{}[\]]/;

function curl_snippet(src: SnippetSource, label: string | null): string {
  const url = append_query(src.url, src.params);
  const globoff = GLOB_CHARACTERS.test(url) ? '--globoff ' : '';
  const lines = [`curl ${globoff}-X ${shell_word(src.method)} ${shell_word(url)}`];
  for (const [name, value] of headers_of(src, label)) lines.push(`  -H ${shell_word(`${name}: ${value}`)}`);
  const body = body_of(src);
  if (body !== null) lines.push(`  --data-raw ${shell_word(body)}`);
  return lines.join(' \\\n');
}

function object_lines(headers: Pair[]): string {
  return headers.map(([name, value]) => `    ${L(name)}: ${L(value)}`).join(',\n');
}

function js_options(r: SnippetRequest, method: string, url_line: string | null, body_key: string): string {
  const options: string[] = [];
  options.push(`method: ${L(method)}`);
  if (url_line !== null) options.push(url_line);
  if (r.headers.length > 0) options.push(`headers: {\n${object_lines(r.headers)}\n  }`);
  if (r.body !== null) options.push(`${body_key}: ${L(r.body)}`);
  return '  ' + options.join(',\n  ');
}

function fetch_snippet(r: SnippetRequest): string {
  return [`const res = await fetch(${L(r.url)}, {`, js_options(r, r.method, null, 'body'), '});', 'const data = await res.text();', 'console.log(res.status, data);'].join('\n');
}

function axios_snippet(r: SnippetRequest): string {
  return [
    'import axios from "axios";',
    '',
    'const res = await axios({',
    js_options(r, r.method.toLowerCase(), `url: ${L(r.url)}`, 'data'),
    '});',
    'console.log(res.status, res.data);',
  ].join('\n');
}

function python_snippet(r: SnippetRequest): string {
  const lines = ['import requests', ''];
  if (r.headers.length > 0) lines.push('headers = {', object_lines(r.headers), '}');
  if (r.body !== null) lines.push(`data = ${L(r.body)}`);
  const args = [L(r.method), L(r.url)];
  if (r.headers.length > 0) args.push('headers=headers');
  if (r.body !== null) args.push('data=data');
  lines.push(`resp = requests.request(${args.join(', ')})`, 'print(resp.status_code, resp.text)');
  return lines.join('\n');
}

function go_snippet(r: SnippetRequest): string {
  const packages = ['fmt', 'io', 'net/http', ...(r.body !== null ? ['strings'] : [])];
  const reader = r.body !== null ? `strings.NewReader(${L(r.body)})` : 'nil';
  return [
    'package main',
    '',
    'import (',
    ...packages.map((p) => `\t"${p}"`),
    ')',
    '',
    'func main() {',
    `\treq, _ := http.NewRequest(${L(r.method)}, ${L(r.url)}, ${reader})`,
    ...r.headers.map(([name, value]) => `\treq.Header.Set(${L(name)}, ${L(value)})`),
    '\tresp, err := http.DefaultClient.Do(req)',
    '\tif err != nil {',
    '\t\tpanic(err)',
    '\t}',
    '\tdefer resp.Body.Close()',
    '\tbody, _ := io.ReadAll(resp.Body)',
    '\tfmt.Println(resp.Status, string(body))',
    '}',
  ].join('\n');
}

function php_snippet(r: SnippetRequest): string {
  const P = (v: string) => quote_literal(v, true);
  const lines = ['<?php', '$ch = curl_init();'];
  lines.push(`curl_setopt($ch, CURLOPT_URL, ${P(r.url)});`, 'curl_setopt($ch, CURLOPT_RETURNTRANSFER, true);', `curl_setopt($ch, CURLOPT_CUSTOMREQUEST, ${P(r.method)});`);
  if (r.headers.length > 0) {
    lines.push('curl_setopt($ch, CURLOPT_HTTPHEADER, [', r.headers.map(([name, value]) => `    ${P(`${name}: ${value}`)}`).join(',\n'), ']);');
  }
  if (r.body !== null) lines.push(`curl_setopt($ch, CURLOPT_POSTFIELDS, ${P(r.body)});`);
  lines.push('$response = curl_exec($ch);', 'echo curl_getinfo($ch, CURLINFO_HTTP_CODE), $response;', 'curl_close($ch);');
  return lines.join('\n');
}

function httpie_snippet(r: SnippetRequest): string {
  const items = [`http ${shell_word(r.method)} ${shell_word(r.url)}`];
  for (const [name, value] of r.headers) items.push(shell_word(`${name}:${value}`));
  if (r.body !== null) items.push(`--raw=${shell_word(r.body)}`);
  return items.join(' \\\n  ');
}

export function generate_snippet(target: CodeTarget, src: SnippetSource, label: string | null): string {
  if (target === 'curl') return curl_snippet(src, label);
  const r = snippet_request(src, label);
  switch (target) {
    case 'js-fetch':
      return fetch_snippet(r);
    case 'node-axios':
      return axios_snippet(r);
    case 'python':
      return python_snippet(r);
    case 'go':
      return go_snippet(r);
    case 'php':
      return php_snippet(r);
    case 'httpie':
      return httpie_snippet(r);
  }
}
