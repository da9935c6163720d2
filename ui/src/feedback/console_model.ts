// Console entries and the rules of the console list.
import { new_id, now_iso } from '../workspace/ids';

export type LogKind = 'request' | 'borrow' | 'error';

export interface LogDetail {
  method: string;
  url: string;
  reqHeaders: [string, string][];
  reqBody: string | null;
  status: number;
  respHeaders: [string, string][];
  respBody: string | null;
  durationMs: number;
}

export interface LogEntry {
  id: string;
  at: string;
  kind: LogKind;
  tag: string;
  message: string;
  strong?: string;
  status?: number;
  ok?: boolean;
  detail?: LogDetail;
}

export type LogExtras = Pick<LogEntry, 'strong' | 'status' | 'ok' | 'detail'>;

export const LOG_LIMIT = 200;
export const EXPAND_LENGTH = 76;
export const BODY_SHOWN = 4000;

export function make_log_entry(kind: LogKind, tag: string, message: string, extras: LogExtras = {}): LogEntry {
  return { id: new_id(), at: now_iso(), kind, tag, message, ...extras };
}

/** The list with the entry in front, keeping the newest 200. */
export function add_entry(list: LogEntry[], entry: LogEntry): LogEntry[] {
  return [entry, ...list].slice(0, LOG_LIMIT);
}

/** Whether a value read back from storage has the shape of a console list. */
export function is_log_list(value: unknown): value is LogEntry[] {
  return (
    Array.isArray(value) &&
    value.every((e) => typeof e === 'object' && e !== null && ['id', 'at', 'kind', 'tag', 'message'].every((k) => typeof (e as Record<string, unknown>)[k] === 'string'))
  );
}

// A body as a row shows it, and one character more, so that the row still says it was cut.
const KEPT_BODY = BODY_SHOWN + 1;
const cut_body = (body: string | null) => (body !== null && body.length > KEPT_BODY ? body.slice(0, KEPT_BODY) : body);
const long_body = (d: LogDetail) => (d.reqBody?.length ?? 0) > KEPT_BODY || (d.respBody?.length ?? 0) > KEPT_BODY;

/** The list with every body cut to what its row shows: the form kept for a new load of the page. */
export function with_shown_bodies(list: LogEntry[]): LogEntry[] {
  return list.map((e) => (e.detail === undefined || !long_body(e.detail) ? e : { ...e, detail: { ...e.detail, reqBody: cut_body(e.detail.reqBody), respBody: cut_body(e.detail.respBody) } }));
}

/**
 * A smaller form of the list, for a store that refuses the whole: first every body cut
 * to what a row shows, then no details, then the newer half; null once one entry is left.
 */
export function lighter_log(list: LogEntry[]): LogEntry[] | null {
  if (list.some((e) => e.detail !== undefined && long_body(e.detail))) return with_shown_bodies(list);
  if (list.some((e) => e.detail !== undefined)) return list.map(({ detail: _detail, ...e }) => e);
  return list.length > 1 ? list.slice(0, Math.ceil(list.length / 2)) : null;
}

export function full_text(e: LogEntry): string {
  return (e.strong !== undefined ? `released ${e.strong} ` : '') + e.message;
}

export function can_expand(e: LogEntry): boolean {
  return e.detail !== undefined || full_text(e).length > EXPAND_LENGTH || e.kind === 'error';
}

export type LogFilter = 'all' | 'borrow' | 'request' | 'error';

export function passes(e: LogEntry, filter: LogFilter): boolean {
  return filter === 'all' || e.kind === filter;
}

export function count_of(list: LogEntry[], filter: LogFilter): number {
  return list.filter((e) => passes(e, filter)).length;
}

/** Local time as HH:MM:SS. */
export function clock_time(iso: string): string {
  const d = new Date(iso);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function shown_body(body: string): string {
  if (body.length <= BODY_SHOWN) return body;
  return body.slice(0, BODY_SHOWN) + '\n… (truncated for display — full body in the saved log)';
}
