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
