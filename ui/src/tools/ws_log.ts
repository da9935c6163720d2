// The WebSocket dock's rules: the frame log with its cap, how a frame and a
// finished connection are written, and what of the URL is kept in storage.
import { WINDOW_THRESHOLD, index_lines, index_rows, needs_window, type RowSource } from '../appearance/virtual_window';
import { size_text } from '../request/response_files';
import { clock_ms, count_text, duration_text, plural } from './formats';

export type FrameDir = 'in' | 'out' | 'sys';

export interface WsFrame {
  seq: number;
  at: number;
  dir: FrameDir;
  /** "text" or "binary" for messages; "open", "close" or "error" for the connection's events. */
  kind: string;
  text: string;
  bytes: number;
  code?: number | null;
}

export type NewFrame = Omit<WsFrame, 'seq'>;

export const FRAME_CAP = 5000;

/**
 * The frames held for one connection, the oldest dropped beyond the cap. It
 * counts every frame added (`total`) and the messages among them (`messages`,
 * "in" and "out"), dropped ones included.
 */
export class FrameLog {
  frames: WsFrame[] = [];
  total = 0;
  messages = 0;
  private next_seq = 0;

  constructor(private readonly cap = FRAME_CAP) {}

  add(frame: NewFrame): void {
    this.total += 1;
    if (frame.dir !== 'sys') this.messages += 1;
    if (this.frames.length >= this.cap) this.frames.splice(0, this.frames.length - this.cap + 1);
    this.frames.push({ ...frame, seq: this.next_seq++ });
  }

  /** Empties the log and its total; the message count of the connection stays. */
  clear(): void {
    this.frames = [];
    this.total = 0;
  }

  get dropped(): number {
    return this.total - this.frames.length;
  }
}

/** The log heading's counts: "5,000 shown" and, when frames were dropped, "1 dropped". */
export function heading_counts(log: { frames: unknown[]; total: number }, locale?: string): { shown: string; dropped: string | null } {
  const dropped = log.total - log.frames.length;
  return { shown: `${count_text(log.frames.length, locale)} shown`, dropped: dropped > 0 ? `${count_text(dropped, locale)} dropped` : null };
}

export function dir_text(dir: FrameDir): string {
  return dir === 'in' || dir === 'out' ? dir : 'sys';
}

/** What a frame's row says. */
export function frame_description(f: WsFrame): string {
  if (f.dir === 'sys') {
    if (f.kind === 'open') return `open (${f.code ?? 101})` + (f.text ? `, subprotocol ${f.text}` : '');
    if (f.kind === 'close') return f.code == null ? 'closed' : `closed (${f.code})` + (f.text ? ` ${f.text}` : '');
    if (f.kind === 'error') return `error: ${f.text}`;
  }
  if (f.kind === 'binary') return `binary frame, ${size_text(f.bytes)}`;
  return f.text;
}

/**
 * The rows of a text message too long to lay out whole (as the response pane
 * windows a long body), or null for one drawn in its row. A text shorter than
 * the threshold has fewer lines than it, and no long line: it is not scanned.
 */
export function long_message_rows(f: WsFrame): RowSource | null {
  if (f.dir === 'sys' || f.kind !== 'text' || f.text.length < WINDOW_THRESHOLD) return null;
  const index = index_lines(f.text);
  return needs_window(index) ? index_rows(index) : null;
}

/** Whether a row shows the frame's size (events do not). */
export const shows_size = (f: WsFrame) => !(f.dir === 'sys' && (f.kind === 'open' || f.kind === 'close' || f.kind === 'error'));

export function log_text(frames: WsFrame[]): string {
  return frames.map((f) => `${clock_ms(f.at)}  ${dir_text(f.dir).padEnd(3)}  ${frame_description(f)}`).join('\n');
}

/** A connection ended well without an error and with no code, 1000 or 1001. */
export function ended_well(errored: boolean, code: number | null): boolean {
  return !errored && (code === null || code === 1000 || code === 1001);
}

export function ending_text(code: number | null, reason: string, errored: boolean): string {
  if (code !== null) return `closed (${code})` + (reason ? ` ${reason}` : '');
  return errored ? 'dropped' : 'closed';
}

/** The console's line for a finished connection. */
export function ending_message(ending: string, duration_ms: number, messages: number, url: string): string {
  return `${ending} · ${duration_text(duration_ms)} · ${plural(messages, 'frame')} · ${url}`;
}

/** The console's line for an opened connection. */
export function open_message(subprotocol: string, url: string): string {
  return 'open' + (subprotocol ? ` · subprotocol ${subprotocol}` : '') + ` · ${url}`;
}

/** The subprotocol field's names: split at commas, trimmed, empty parts dropped. */
export function split_subprotocols(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

/**
 * The URL field's text as browser storage keeps it: without user information
 * (everything up to the last "@" before the path) and without the query and
 * what follows it, so neither a password nor a token in the query is stored.
 */
export function stored_ws_url(text: string): string {
  const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(text);
  const start = scheme ? scheme[0].length : 0;
  const rest = text.slice(start);
  const authority_end = rest.search(/[/?#]/);
  const authority = authority_end < 0 ? rest : rest.slice(0, authority_end);
  const at = authority.lastIndexOf('@');
  const without_user = text.slice(0, start) + (at < 0 ? rest : rest.slice(at + 1));
  const query = without_user.indexOf('?');
  return query < 0 ? without_user : without_user.slice(0, query);
}
