// A cURL command line read into one request, literal credentials left out.
import type { Pair, SavedRequest } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { default_settings, one_collection, parses_as_json, type ImportResult } from './request_shape';
import { is_secret_header_name as is_secret_header } from '../request/secret_headers';

export const NOT_CURL = 'Not a curl command (must start with `curl`).';
export const NO_CURL_URL = 'No URL found in the curl command.';

export interface CurlRequest {
  method: string;
  url: string;
  headers: Pair[];
  params: Pair[];
  body: string | null;
  body_type: string;
  bearer: null;
  basic_auth: null;
  captures: [];
  oauth2: null;
  mtls: null;
  settings: Record<string, unknown>;
}

export type CurlParse = { ok: true; request: CurlRequest; secrets: string[] } | { ok: false; error: string };

/** Shell-like words: quotes group (no escapes inside, an unclosed quote runs to the end), touching stretches join. */
export function curl_words(text: string): string[] {
  const words: string[] = [];
  let word: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "'" || ch === '"') {
      const end = text.indexOf(ch, i + 1);
      const stop = end === -1 ? text.length : end;
      word = (word ?? '') + text.slice(i + 1, stop);
      i = stop;
    } else if (/\s/.test(ch)) {
      if (word !== null) words.push(word);
      word = null;
    } else {
      word = (word ?? '') + ch;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

const METHOD_OPTIONS = new Set(['-X', '--request']);
const HEADER_OPTIONS = new Set(['-H', '--header']);
const DATA_OPTIONS = new Set(['-d', '--data', '--data-raw', '--data-binary']);
const USER_OPTIONS = new Set(['-u', '--user']);

function body_type_of(body: string | null, headers: Pair[]): string {
  if (body === null || body === '') return 'none';
  const content_type = headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1].toLowerCase() ?? '';
  if (content_type.includes('x-www-form-urlencoded')) return 'form';
  if (content_type.includes('json')) return 'json';
  return parses_as_json(body) ? 'json' : 'text';
}

export function parse_curl(input: string): CurlParse {
  const words = curl_words(input.replace(/\\\r?\n/g, ' ').trim());
  if (words[0] !== 'curl') return { ok: false, error: NOT_CURL };
  let method: string | null = null;
  let url: string | null = null;
  let body: string | null = null;
  const headers: Pair[] = [];
  const secrets: string[] = [];
  for (let i = 1; i < words.length; i++) {
    const word = words[i];
    if (METHOD_OPTIONS.has(word)) {
      method = words[++i] ?? 'GET';
    } else if (HEADER_OPTIONS.has(word)) {
      const header = words[++i] ?? '';
      const colon = header.indexOf(':');
      if (colon <= 0) continue;
      const name = header.slice(0, colon).trim();
      if (is_secret_header(name)) secrets.push(`"${name}" header`);
      else headers.push([name, header.slice(colon + 1).trim()]);
    } else if (DATA_OPTIONS.has(word)) {
      body = words[++i] ?? '';
    } else if (USER_OPTIONS.has(word)) {
      i++;
      secrets.push('basic auth (-u)');
    } else if (word.startsWith('http://') || word.startsWith('https://')) {
      url = word;
    } else if (!word.startsWith('-') && url === null) {
      url = word;
    }
  }
  if (url === null) return { ok: false, error: NO_CURL_URL };
  const request: CurlRequest = {
    method: method ?? (body !== null && body !== '' ? 'POST' : 'GET'),
    url,
    headers,
    params: [],
    body,
    body_type: body_type_of(body, headers),
    bearer: null,
    basic_auth: null,
    captures: [],
    oauth2: null,
    mtls: null,
    settings: default_settings(),
  };
  return { ok: true, request, secrets };
}

/** The request wrapped as the dialog imports it: a collection "Imported (cURL)" holding it. */
export function curl_collection(request: CurlRequest, secrets: string[]): ImportResult {
  const saved: SavedRequest = { id: new_id(), name: request.url, ...request, auth: null };
  return one_collection({ id: new_id(), name: 'Imported (cURL)', requests: [saved], folders: [] }, 1, secrets);
}
