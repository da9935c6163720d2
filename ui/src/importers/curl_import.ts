// A cURL command line read into one request, literal credentials left out.
import type { Pair, SavedRequest } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { default_settings, one_collection, parses_as_json, without_url_password, type ImportResult } from './request_shape';
import { is_secret_header_name as is_secret_header } from '../request/secret_headers';

export const NOT_CURL = 'Not a curl command (must start with `curl`).';
export const NO_CURL_URL = 'No URL found in the curl command.';
export const CURL_URL_FILE =
  'This curl command reads its URLs from a file (--url @file), which cannot be imported: put the URL itself in the command.';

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

/**
 * `skipped`: the options not imported, each named once in the order met;
 * `notes`: what the request lacks that curl would send (a body read from a file).
 */
export type CurlParse = { ok: true; request: CurlRequest; secrets: string[]; skipped: string[]; notes: string[] } | { ok: false; error: string };

/** The note on data that curl reads from a file (`-d @file`), which the page does not read. */
export function data_file_note(file: string, into_query: boolean): string {
  const source = file === '-' ? 'standard input' : `the file "${file}"`;
  return into_query
    ? `curl reads the query from ${source}, which was not imported: add its fields under Params.`
    : `curl reads the body from ${source}, which was not imported: the body is left empty, paste the file's text under Body.`;
}

const SIMPLE_ESCAPES: Record<string, string> = {
  n: '\n',
  t: '\t',
  r: '\r',
  a: '\x07',
  b: '\b',
  e: '\x1b',
  E: '\x1b',
  f: '\f',
  v: '\v',
  '\\': '\\',
  "'": "'",
  '"': '"',
  '?': '?',
};

const HEX = /^[0-9A-Fa-f]+$/;

/** The longest run of at most `max` characters from `at` that all pass `test`. */
function run_of(text: string, at: number, max: number, test: RegExp): string {
  let end = at;
  while (end < text.length && end - at < max && test.test(text[end])) end++;
  return text.slice(at, end);
}

/**
 * A bash `$'…'` stretch from just after its opening quote: the text with its
 * escapes read, and the index of the closing quote (the end when unclosed).
 * Bytes written as \xHH or octal are read together as UTF-8.
 */
export function ansi_c_stretch(text: string, from: number): { value: string; end: number } {
  let value = '';
  let bytes: number[] = [];
  const flush = () => {
    if (bytes.length > 0) value += new TextDecoder().decode(new Uint8Array(bytes));
    bytes = [];
  };
  let i = from;
  for (; i < text.length && text[i] !== "'"; i++) {
    const ch = text[i];
    if (ch !== '\\' || i + 1 >= text.length) {
      flush();
      value += ch;
      continue;
    }
    const next = text[i + 1];
    if (next === 'x') {
      const digits = run_of(text, i + 2, 2, /[0-9A-Fa-f]/);
      if (digits !== '') {
        bytes.push(parseInt(digits, 16));
        i += 1 + digits.length;
        continue;
      }
    } else if (/[0-7]/.test(next)) {
      const digits = run_of(text, i + 1, 3, /[0-7]/);
      bytes.push(parseInt(digits, 8) & 0xff);
      i += digits.length;
      continue;
    }
    flush();
    if ((next === 'u' || next === 'U') && HEX.test(text[i + 2] ?? '')) {
      const digits = run_of(text, i + 2, next === 'u' ? 4 : 8, /[0-9A-Fa-f]/);
      const code = parseInt(digits, 16);
      value += code <= 0xffff ? String.fromCharCode(code) : code <= 0x10ffff ? String.fromCodePoint(code) : '\uFFFD';
      i += 1 + digits.length;
    } else if (next === 'c' && i + 2 < text.length) {
      value += String.fromCharCode(text.charCodeAt(i + 2) & 0x1f);
      i += 2;
    } else if (Object.prototype.hasOwnProperty.call(SIMPLE_ESCAPES, next)) {
      value += SIMPLE_ESCAPES[next];
      i += 1;
    } else {
      // An unknown escape stays as written, backslash included.
      value += ch + next;
      i += 1;
    }
  }
  flush();
  return { value, end: i };
}

/** The characters a backslash escapes inside double quotes; before any other it stays. */
const DOUBLE_QUOTE_ESCAPES = new Set(['$', '`', '"', '\\']);

/**
 * Words as a POSIX shell makes them: outside quotes a backslash takes the next
 * character as it is; single quotes keep everything (an unclosed one runs to
 * the end); inside double quotes a backslash escapes only $ ` " and \ (a
 * backslash and a line break became a blank before); `$'…'` reads its escapes
 * as bash does; touching stretches join.
 */
export function curl_words(text: string): string[] {
  const words: string[] = [];
  let word: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\\') {
      // A backslash at the very end stands for itself.
      word = (word ?? '') + (i + 1 < text.length ? text[++i] : ch);
    } else if (ch === '$' && text[i + 1] === "'") {
      const { value, end } = ansi_c_stretch(text, i + 2);
      word = (word ?? '') + value;
      i = end;
    } else if (ch === "'") {
      const end = text.indexOf(ch, i + 1);
      const stop = end === -1 ? text.length : end;
      word = (word ?? '') + text.slice(i + 1, stop);
      i = stop;
    } else if (ch === '"') {
      let value = '';
      for (i++; i < text.length && text[i] !== '"'; i++) {
        if (text[i] === '\\' && DOUBLE_QUOTE_ESCAPES.has(text[i + 1] ?? '')) i++;
        value += text[i];
      }
      word = (word ?? '') + value;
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
/** The data options whose "@name" argument names a file to read. */
const FILE_DATA_OPTIONS = new Set(['-d', '--data', '--data-binary']);
const GET_OPTIONS = new Set(['-G', '--get']);
const USER_OPTIONS = new Set(['-u', '--user']);
const URL_OPTIONS = new Set(['--url']);

/** Options not imported whose argument is the next word: skipped together with it. */
const OPTIONS_WITH_ARGUMENT = new Set([
  '-A', '--user-agent', '-b', '--cookie', '-c', '--cookie-jar', '-C', '--continue-at', '-D', '--dump-header',
  '-e', '--referer', '-E', '--cert', '-F', '--form', '--form-string', '-K', '--config', '-m', '--max-time',
  '-o', '--output', '-P', '--ftp-port', '-Q', '--quote', '-r', '--range', '-t', '--telnet-option',
  '-T', '--upload-file', '-U', '--proxy-user', '-w', '--write-out', '-x', '--proxy', '-y', '--speed-time',
  '-Y', '--speed-limit', '-z', '--time-cond', '--abstract-unix-socket', '--alt-svc', '--aws-sigv4',
  '--cacert', '--capath', '--cert-type', '--ciphers', '--connect-timeout', '--connect-to', '--create-file-mode',
  '--crlfile', '--curves', '--data-ascii', '--data-urlencode', '--delegation', '--dns-interface',
  '--dns-ipv4-addr', '--dns-ipv6-addr', '--dns-servers', '--doh-url', '--ech', '--egd-file', '--engine',
  '--etag-compare', '--etag-save', '--expect100-timeout', '--happy-eyeballs-timeout-ms', '--haproxy-clientip',
  '--hostpubmd5', '--hostpubsha256', '--hsts', '--interface', '--ip-tos', '--json', '--keepalive-time',
  '--key', '--key-type', '--krb', '--libcurl', '--limit-rate', '--local-port', '--login-options', '--mail-auth',
  '--mail-from', '--mail-rcpt', '--max-filesize', '--max-redirs', '--netrc-file', '--noproxy',
  '--oauth2-bearer', '--output-dir', '--parallel-max', '--pass', '--pinnedpubkey', '--preproxy',
  '--proto', '--proto-default', '--proto-redir', '--proxy-cacert', '--proxy-capath', '--proxy-cert',
  '--proxy-cert-type', '--proxy-ciphers', '--proxy-crlfile', '--proxy-header', '--proxy-key',
  '--proxy-key-type', '--proxy-pass', '--proxy-pinnedpubkey', '--proxy-service-name', '--proxy-tls13-ciphers',
  '--proxy-tlsauthtype', '--proxy-tlspassword', '--proxy-tlsuser', '--proxy1.0', '--pubkey', '--random-file',
  '--rate', '--request-target', '--resolve', '--retry', '--retry-delay', '--retry-max-time', '--sasl-authzid',
  '--service-name', '--socks4', '--socks4a', '--socks5', '--socks5-gssapi-service', '--socks5-hostname',
  '--stderr', '--tls-max', '--tls13-ciphers', '--tlsauthtype', '--tlspassword', '--tlsuser', '--trace',
  '--trace-ascii', '--trace-config', '--unix-socket', '--upload-flags', '--url-query', '--variable',
  '--write-out', '--expand-data', '--expand-url', '--ip-tos', '--vlan-priority',
]);

/** Options that change nothing of what an imported request sends, so leaving them out loses nothing. */
const HARMLESS_OPTIONS = new Set([
  '-s', '--silent', '-S', '--show-error', '-v', '--verbose', '-i', '--include', '--compressed',
  '-L', '--location', '-#', '--progress-bar', '--no-progress-meter', '-N', '--no-buffer',
]);

/** The short options that take an argument, imported or not. */
const SHORT_WITH_ARGUMENT = new Set(
  [...METHOD_OPTIONS, ...HEADER_OPTIONS, ...DATA_OPTIONS, ...USER_OPTIONS, ...OPTIONS_WITH_ARGUMENT].filter((o) => /^-[^-]$/.test(o)),
);

/**
 * A word of short options that ends in one taking an argument, written apart
 * as curl reads it: "-XPOST" is -X POST, "-sXPUT" is -s -X PUT, "-uada:pw" is
 * -u ada:pw, "-sH" is -s -H (its argument is the next word). Null for any
 * other word.
 */
function split_short_options(word: string): string[] | null {
  if (!/^-[^-]/.test(word) || word.length < 3) return null;
  for (let i = 1; i < word.length; i++) {
    const option = '-' + word[i];
    if (!SHORT_WITH_ARGUMENT.has(option)) continue;
    const flags = [...word.slice(1, i)].map((letter) => '-' + letter);
    const argument = word.slice(i + 1);
    return [...flags, option, ...(argument === '' ? [] : [argument])];
  }
  return null;
}

/** A cluster of short options (-sSL) without one that takes an argument. */
const is_flag_cluster = (word: string) => /^-[A-Za-z#]{2,}$/.test(word);

/** A harmless option, or a cluster of short ones (-sSL) that are all harmless or -G. */
function harmless(word: string): boolean {
  if (HARMLESS_OPTIONS.has(word)) return true;
  return is_flag_cluster(word) && [...word.slice(1)].every((letter) => HARMLESS_OPTIONS.has('-' + letter) || letter === 'G');
}

/** Drops every header of that name (any case). */
function remove_header(headers: Pair[], name: string): void {
  const lower = name.toLowerCase();
  for (let i = headers.length - 1; i >= 0; i--) if (headers[i][0].toLowerCase() === lower) headers.splice(i, 1);
}

/** The body type; a body read from a file (left empty) takes the type its Content-Type names, else text. */
function body_type_of(body: string | null, headers: Pair[], from_file: boolean): string {
  if (!from_file && (body === null || body === '')) return 'none';
  const content_type = headers.find(([name]) => name.toLowerCase() === 'content-type')?.[1].toLowerCase() ?? '';
  if (content_type.includes('x-www-form-urlencoded')) return 'form';
  if (content_type.includes('json')) return 'json';
  return !from_file && parses_as_json(body!) ? 'json' : 'text';
}

/** One data option's argument: its text, or the file curl reads it from. */
interface DataPiece {
  text: string;
  file: string | null;
}

/** The URL with the data added to its query, as curl -G does. */
function with_query(url: string, query: string): string {
  if (query === '') return url;
  const hash = url.indexOf('#');
  const [head, tail] = hash === -1 ? [url, ''] : [url.slice(0, hash), url.slice(hash)];
  return head + (head.includes('?') ? '&' : '?') + query + tail;
}

export function parse_curl(input: string): CurlParse {
  const words = curl_words(input.replace(/\\\r?\n/g, ' ').trim());
  if (words[0] !== 'curl') return { ok: false, error: NOT_CURL };
  let method: string | null = null;
  let url: string | null = null;
  const data: DataPiece[] = [];
  let get = false;
  const headers: Pair[] = [];
  const secrets: string[] = [];
  const skipped: string[] = [];
  const skip = (option: string) => {
    if (!skipped.includes(option)) skipped.push(option);
  };
  for (let i = 1; i < words.length; i++) {
    const word = words[i];
    const apart = split_short_options(word);
    if (apart !== null) {
      words.splice(i, 1, ...apart);
      i--;
    } else if (METHOD_OPTIONS.has(word)) {
      method = words[++i] ?? 'GET';
    } else if (HEADER_OPTIONS.has(word)) {
      const header = words[++i] ?? '';
      if (header.startsWith('@')) {
        // Headers read from a file (or standard input) are not here to import.
        skip(`${word} ${header}`);
        continue;
      }
      const colon = header.indexOf(':');
      if (colon <= 0) continue;
      const name = header.slice(0, colon).trim();
      const value = header.slice(colon + 1).trim();
      if (value === '') {
        // "Name:" with nothing after the colon removes that header, as curl does.
        remove_header(headers, name);
        continue;
      }
      if (is_secret_header(name)) secrets.push(`"${name}" header`);
      else headers.push([name, value]);
    } else if (DATA_OPTIONS.has(word)) {
      const text = words[++i] ?? '';
      const file = FILE_DATA_OPTIONS.has(word) && text.startsWith('@') ? text.slice(1) : null;
      data.push({ text, file });
    } else if (GET_OPTIONS.has(word)) {
      get = true;
    } else if (USER_OPTIONS.has(word)) {
      i++;
      secrets.push('basic auth (-u)');
    } else if (URL_OPTIONS.has(word)) {
      if (i + 1 < words.length) url = words[++i];
      if (url !== null && url.startsWith('@')) return { ok: false, error: CURL_URL_FILE };
    } else if (OPTIONS_WITH_ARGUMENT.has(word)) {
      i++;
      skip(word);
    } else if (word.startsWith('-') && word.length > 1 && !harmless(word)) {
      if (is_flag_cluster(word) && word.includes('G')) get = true;
      skip(word);
    } else if (is_flag_cluster(word) && word.includes('G')) {
      get = true;
    } else if (word.startsWith('http://') || word.startsWith('https://')) {
      url = word;
    } else if (!word.startsWith('-') && url === null) {
      url = word;
    }
  }
  if (url === null) return { ok: false, error: NO_CURL_URL };
  const kept = without_url_password(url);
  if (kept.password !== '') secrets.push('password in the URL');
  // Several data options are joined with "&", as curl joins them; data read from a file is not here.
  const files = data.filter((d) => d.file !== null).map((d) => d.file!);
  const notes = files.map((file) => data_file_note(file, get));
  const joined = data.length === 0 ? null : files.length > 0 ? '' : data.map((d) => d.text).join('&');
  const body = get ? null : joined;
  const from_file = !get && files.length > 0;
  const sends_data = joined !== null && (joined !== '' || files.length > 0);
  const request: CurlRequest = {
    method: method ?? (sends_data && !get ? 'POST' : 'GET'),
    url: get && joined !== null ? with_query(kept.url, joined) : kept.url,
    headers,
    params: [],
    body,
    body_type: body_type_of(body, headers, from_file),
    bearer: null,
    basic_auth: null,
    captures: [],
    oauth2: null,
    mtls: null,
    settings: default_settings(),
  };
  return { ok: true, request, secrets, skipped, notes };
}

/** The request wrapped as the dialog imports it: a collection "Imported (cURL)" holding it. */
export function curl_collection(request: CurlRequest, secrets: string[]): ImportResult {
  const saved: SavedRequest = { id: new_id(), name: request.url, ...request, auth: null };
  return one_collection({ id: new_id(), name: 'Imported (cURL)', requests: [saved], folders: [] }, 1, secrets);
}
