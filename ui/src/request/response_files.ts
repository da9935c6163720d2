// File names for a saved response body and a request log, and the log's text.
import type { HttpResponse } from '../bridge';
import { media_type } from './body_format';
import type { Pair } from './pairs';

export type { HttpResponse };

/** The request as it was sent and is shown: borrowed credentials only as their placeholders. */
export interface SentRequest {
  method: string;
  url: string;
  headers: Pair[];
  body: string | null;
}

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

/** A size as every panel shows it (the response pane, its examples, the WebSocket dock): below 1024 bytes "N B", else in the largest unit that keeps it at 1 or more, with at most one decimal: "1.5 KB", "20 MB". */
export function size_text(bytes: number): string {
  if (!(bytes >= 1024)) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && Number(value.toFixed(1)) >= 1024) {
    value /= 1024;
    unit += 1;
  }
  return `${Number(value.toFixed(1))} ${SIZE_UNITS[unit]}`;
}

/** The size of a response's body: a text body's UTF-16 code units, a binary body's decoded bytes. */
export function body_size(response: Pick<HttpResponse, 'body' | 'body_base64'>): number {
  const b64 = response.body_base64;
  if (b64 === undefined) return response.body.length;
  const padding = b64.endsWith('==') ? 2 : b64.endsWith('=') ? 1 : 0;
  return Math.max(0, Math.floor((b64.length * 3) / 4) - padding);
}

/** Media type to file extension. */
export const EXTENSION_TABLE: ReadonlyMap<string, string> = new Map([
  ['application/json', 'json'],
  ['text/html', 'html'],
  ['text/plain', 'txt'],
  ['text/csv', 'csv'],
  ['application/xml', 'xml'],
  ['text/xml', 'xml'],
  ['application/pdf', 'pdf'],
  ['application/zip', 'zip'],
  ['application/octet-stream', 'bin'],
  ['image/png', 'png'],
  ['image/jpeg', 'jpg'],
  ['image/gif', 'gif'],
  ['image/webp', 'webp'],
  ['image/svg+xml', 'svg'],
  ['application/javascript', 'js'],
]);

const HAS_EXTENSION = /\.[A-Za-z0-9]{1,5}$/;

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function extended_file_name(value: string): string | null {
  const m = /filename\*\s*=\s*([^;]*)/i.exec(value);
  if (m === null) return null;
  const raw = m[1]
    .trim()
    .replace(/^"/, '')
    .replace(/"$/, '')
    .replace(/^utf-8'[^']*'/i, '');
  const name = decode(raw);
  return name === null || name === '' ? null : name;
}

function plain_file_name(value: string): string | null {
  const m = /(?:^|[;\s])filename\s*=\s*"?([^;"]*)/i.exec(value);
  if (m === null) return null;
  const name = m[1].trim();
  return name === '' ? null : name;
}

/** The file name a Content-Disposition value gives: `filename*` (percent-decoded) first, else `filename`. */
export function disposition_file_name(value: string | null | undefined): string | null {
  if (!value) return null;
  return extended_file_name(value) ?? plain_file_name(value);
}

function parse_url(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

function last_segment(url: URL | null): string | null {
  const segments = url?.pathname.split('/').filter((s) => s !== '') ?? [];
  return segments.length > 0 ? segments[segments.length - 1] : null;
}

function safe_name(name: string): string {
  return name.replace(/[/\\]/g, '_');
}

export function response_file_name(
  url: string,
  content_type: string | null | undefined,
  disposition: string | null | undefined,
): string {
  const extension = EXTENSION_TABLE.get(media_type(content_type));
  const segment = last_segment(parse_url(url));
  const name = safe_name(disposition_file_name(disposition) ?? (segment === null ? null : decode(segment)) ?? 'response');
  return extension !== undefined && !HAS_EXTENSION.test(name) ? `${name}.${extension}` : name;
}

export function request_log_file_name(url: string): string {
  const parsed = parse_url(url);
  const base = last_segment(parsed) ?? (parsed?.hostname || null) ?? 'request';
  const name = safe_name(decode(base) ?? 'request').replace(HAS_EXTENSION, '');
  return `${name}-log.txt`;
}

function header_lines(headers: readonly Pair[]): string[] {
  return headers.map(([name, value]) => `${name}: ${value}`);
}

export const BINARY_LOG_BODY = '(binary response body — use Save to write the raw bytes)';

export function request_log_text(request: SentRequest, response: HttpResponse): string {
  const lines = ['# Plorvex API request log', '', `${request.method} ${request.url}`, ...header_lines(request.headers)];
  if (request.body !== null && request.body !== '') lines.push('', request.body);
  const duration = typeof response.duration_ms === 'number' ? ` · ${response.duration_ms} ms` : '';
  lines.push('', `--- Response · ${response.status}${duration} ---`, ...header_lines(response.headers));
  lines.push('', response.body_base64 !== undefined ? BINARY_LOG_BODY : response.body, '');
  return lines.join('\n');
}
