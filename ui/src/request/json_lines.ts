// The pretty text of a large JSON body without the pretty text itself: one
// pass over the body finds where each line of `JSON.stringify(value, null, 2)`
// begins in the body, its depth and its ending, and the page cuts a line out
// of the body only when it draws it. Each line costs ten bytes (its place in
// the body, its shape, where it begins in the pretty text) instead of a copy
// of the body grown by its indentation; the body is never parsed into values.
// The lines are those JSON.parse and JSON.stringify give: members whose names
// are array indices come first in ascending order, a repeated name keeps its
// first place and its last value, and every name, string and number is
// written as JSON.stringify writes it.
import type { TextLike } from '../appearance/virtual_window';

/** A line is a member (`"name": value`) rather than an element or a closing bracket. */
const MEMBER = 1;
/** The line ends in a comma. */
const COMMA = 2;
/** The line opens a container that is empty: `{}` or `[]`. */
const EMPTY = 4;
const DEPTH_SHIFT = 3;

/** Deeper nesting than this is printed the plain way (JSON.stringify recurses). */
export const MAX_JSON_LINES_DEPTH = 1000;

export interface JsonLines {
  /** Where in the body each line's name (a member) or value (any other line) begins. */
  at: Uint32Array;
  /** Its depth and shape. */
  meta: Uint16Array;
  /** Where each line begins in the pretty text. */
  starts: Uint32Array;
  /** The pretty text's length. */
  length: number;
  /** The length of its longest line. */
  longest: number;
}

export type JsonLinesResult = { kind: 'lines'; lines: JsonLines } | { kind: 'invalid' } | { kind: 'deep' };

/** A text as a string: itself, or all of it cut out. */
export function text_string(text: TextLike | string): string {
  return typeof text === 'string' ? text : text instanceof JsonPrettyText ? text.whole() : text.slice(0, text.length);
}

const QUOTE = 34;
const BACKSLASH = 92;
const COLON = 58;
const COMMA_CH = 44;
const OPEN_OBJ = 123;
const CLOSE_OBJ = 125;
const OPEN_ARR = 91;
const CLOSE_ARR = 93;

function is_ws(c: number): boolean {
  return c === 32 || c === 10 || c === 13 || c === 9;
}

function skip_ws(text: string, i: number): number {
  while (i < text.length && is_ws(text.charCodeAt(i))) i++;
  return i;
}

/** A string token that JSON.stringify writes otherwise than it stands (escapes, surrogates). */
const REWRITTEN_STRING = /[\\\ud800-\udfff]/;

/** A string token as JSON.stringify writes the string it stands for. */
function string_text(token: string): string {
  return REWRITTEN_STRING.test(token) ? JSON.stringify(JSON.parse(token)) : token;
}

const PLAIN_NUMBER = /^-?(?:0|[1-9][0-9]{0,14})$/;

/** A number token as JSON.stringify writes the number it stands for. */
function number_text(token: string): string {
  return PLAIN_NUMBER.test(token) && token !== '-0' ? token : JSON.stringify(Number(token));
}

/** Whether the last string token string_end read is written otherwise by JSON.stringify (escapes, surrogates). */
let rewritten = false;

/** Where the string token at `i` ends (past its closing quote), or -1 when it is not valid JSON. */
function string_end(text: string, i: number): number {
  rewritten = false;
  for (let j = i + 1; j < text.length; j++) {
    const c = text.charCodeAt(j);
    if (c === QUOTE) return j + 1;
    if (c < 32) return -1;
    if (c >= 0xd800 && c <= 0xdfff) rewritten = true;
    if (c === BACKSLASH) {
      rewritten = true;
      const e = text.charCodeAt(++j);
      if (e === 117) {
        for (let k = 1; k <= 4; k++) {
          const h = text.charCodeAt(j + k);
          if (!((h >= 48 && h <= 57) || (h >= 65 && h <= 70) || (h >= 97 && h <= 102))) return -1;
        }
        j += 4;
      } else if (!(e === QUOTE || e === BACKSLASH || e === 47 || e === 98 || e === 102 || e === 110 || e === 114 || e === 116)) return -1;
    }
  }
  return -1;
}

function is_digit(c: number): boolean {
  return c >= 48 && c <= 57;
}

/** Where the number token at `i` ends, or -1 when it is not a JSON number. */
function number_end(text: string, i: number): number {
  let j = i;
  if (text.charCodeAt(j) === 45) j++;
  const first = text.charCodeAt(j);
  if (first === 48) j++;
  else if (first >= 49 && first <= 57) while (is_digit(text.charCodeAt(j))) j++;
  else return -1;
  if (text.charCodeAt(j) === 46) {
    j++;
    if (!is_digit(text.charCodeAt(j))) return -1;
    while (is_digit(text.charCodeAt(j))) j++;
  }
  const e = text.charCodeAt(j);
  if (e === 101 || e === 69) {
    j++;
    const sign = text.charCodeAt(j);
    if (sign === 43 || sign === 45) j++;
    if (!is_digit(text.charCodeAt(j))) return -1;
    while (is_digit(text.charCodeAt(j))) j++;
  }
  return j;
}

const LITERALS = ['true', 'false', 'null'];

/** The literal at `i`, or null. */
function literal_at(text: string, i: number): string | null {
  for (const word of LITERALS) if (text.startsWith(word, i)) return word;
  return null;
}

/** Where the scalar token at `i` (a number or a literal) ends. */
function scalar_end(text: string, i: number): number {
  const word = literal_at(text, i);
  return word !== null ? i + word.length : number_end(text, i);
}

/** The array index the name `key` is, or -1 when it is none (JS enumerates those first, ascending). */
function array_index(key: string): number {
  if (key.length === 0 || key.length > 10) return -1;
  const c = key.charCodeAt(0);
  if (c < 48 || c > 57 || (c === 48 && key.length > 1)) return -1;
  for (let k = 1; k < key.length; k++) if (!is_digit(key.charCodeAt(k))) return -1;
  const n = Number(key);
  return n < 4294967295 ? n : -1;
}

interface Member {
  key: string;
  /** Its lines [from, to). */
  from: number;
  to: number;
  index: number;
}

interface Frame {
  object: boolean;
  /** An object's members, in the order they came. */
  members: Member[];
  /** Names seen, once there are many. */
  names: Map<string, number> | null;
  /** Its members must be put in another order than they came in (array-index names, a repeated name). */
  reorder: boolean;
}

/** Lines as they are gathered: grown by doubling. */
class LineBuffer {
  at = new Uint32Array(1024);
  meta = new Uint32Array(1024);
  len = new Uint32Array(1024);
  count = 0;

  push(at: number, meta: number, len: number): void {
    if (this.count === this.at.length) {
      const grow = (a: Uint32Array) => {
        const b = new Uint32Array(a.length * 2);
        b.set(a);
        return b;
      };
      this.at = grow(this.at);
      this.meta = grow(this.meta);
      this.len = grow(this.len);
    }
    this.at[this.count] = at;
    this.meta[this.count] = meta;
    this.len[this.count] = len;
    this.count++;
  }

  /** Gives line n a comma at its end, or takes it away. */
  comma(n: number, on: boolean): void {
    const has = (this.meta[n] & COMMA) !== 0;
    if (has === on) return;
    this.meta[n] ^= COMMA;
    this.len[n] += on ? 1 : -1;
  }
}

/** Puts an object's members in the order JSON.parse and JSON.stringify give them, from its first member's line on. */
function reorder_members(buf: LineBuffer, members: Member[]): void {
  if (members.length === 0) return;
  const start = members[0].from;
  // A repeated name keeps its first place and takes its last value.
  const last = new Map<string, Member>();
  for (const m of members) last.set(m.key, m);
  const firsts: { key: string; index: number; order: number }[] = [];
  const seen = new Set<string>();
  members.forEach((m, order) => {
    if (seen.has(m.key)) return;
    seen.add(m.key);
    firsts.push({ key: m.key, index: m.index, order });
  });
  firsts.sort((a, b) => (a.index >= 0 && b.index >= 0 ? a.index - b.index : a.index >= 0 ? -1 : b.index >= 0 ? 1 : a.order - b.order));
  const total = firsts.reduce((n, f) => n + (last.get(f.key)!.to - last.get(f.key)!.from), 0);
  const at = new Uint32Array(total);
  const meta = new Uint32Array(total);
  const len = new Uint32Array(total);
  let w = 0;
  const ends: number[] = [];
  for (const f of firsts) {
    const m = last.get(f.key)!;
    at.set(buf.at.subarray(m.from, m.to), w);
    meta.set(buf.meta.subarray(m.from, m.to), w);
    len.set(buf.len.subarray(m.from, m.to), w);
    w += m.to - m.from;
    ends.push(start + w - 1);
  }
  buf.at.set(at, start);
  buf.meta.set(meta, start);
  buf.len.set(len, start);
  buf.count = start + total;
  ends.forEach((end, i) => buf.comma(end, i < ends.length - 1));
}

/** The name the key token [i, end) stands for (string_end has just read it). */
function key_of(text: string, i: number, end: number): string {
  return rewritten ? (JSON.parse(text.slice(i, end)) as string) : text.slice(i + 1, end - 1);
}

function note_member(frame: Frame, key: string, from: number): void {
  const index = array_index(key);
  if (index >= 0) frame.reorder = true;
  const members = frame.members;
  if (!frame.reorder) {
    if (frame.names !== null) {
      if (frame.names.has(key)) frame.reorder = true;
      else frame.names.set(key, members.length);
    } else {
      for (let k = 0; k < members.length; k++) {
        if (members[k].key === key) {
          frame.reorder = true;
          break;
        }
      }
    }
  }
  members.push({ key, from, to: from, index });
  if (frame.names === null && members.length > 16) frame.names = new Map(members.map((m, i) => [m.key, i]));
}

/** The length of the scalar token [i, end) as printed (string_end has just read a string token). */
function value_length(text: string, i: number, end: number): number {
  if (text.charCodeAt(i) === QUOTE) return rewritten ? JSON.stringify(JSON.parse(text.slice(i, end))).length : end - i;
  const c = text.charCodeAt(i);
  if (c === 116 || c === 102 || c === 110) return end - i;
  return number_text(text.slice(i, end)).length;
}

/**
 * The lines of the pretty text of `text`: 'invalid' when JSON.parse would
 * refuse it, 'deep' when it nests deeper than MAX_JSON_LINES_DEPTH.
 */
export function json_lines(text: string): JsonLinesResult {
  const buf = new LineBuffer();
  const stack: Frame[] = [];
  let i = skip_ws(text, 0);
  let keyAt = -1;
  let keyLen = 0;
  for (;;) {
    // A value, at i (its member's name at keyAt).
    const depth = stack.length;
    if (depth > MAX_JSON_LINES_DEPTH) return { kind: 'deep' };
    const member = keyAt >= 0;
    const head = depth * 2 + (member ? keyLen + 2 : 0);
    const lineAt = member ? keyAt : i;
    const flags = (depth << DEPTH_SHIFT) | (member ? MEMBER : 0);
    keyAt = -1;
    const c = text.charCodeAt(i);
    if (c === OPEN_OBJ || c === OPEN_ARR) {
      const close = c === OPEN_OBJ ? CLOSE_OBJ : CLOSE_ARR;
      const j = skip_ws(text, i + 1);
      if (text.charCodeAt(j) === close) {
        buf.push(lineAt, flags | EMPTY, head + 2);
        i = j + 1;
      } else {
        buf.push(lineAt, flags, head + 1);
        stack.push({ object: c === OPEN_OBJ, members: [], names: null, reorder: false });
        i = j;
        if (c === OPEN_OBJ) {
          if (text.charCodeAt(i) !== QUOTE) return { kind: 'invalid' };
          const end = string_end(text, i);
          if (end < 0) return { kind: 'invalid' };
          keyAt = i;
          keyLen = value_length(text, i, end);
          note_member(stack[stack.length - 1], key_of(text, i, end), buf.count);
          i = skip_ws(text, end);
          if (text.charCodeAt(i) !== COLON) return { kind: 'invalid' };
          i = skip_ws(text, i + 1);
        }
        continue;
      }
    } else {
      const end = c === QUOTE ? string_end(text, i) : scalar_end(text, i);
      if (end < 0 || i >= text.length) return { kind: 'invalid' };
      buf.push(lineAt, flags, head + value_length(text, i, end));
      i = end;
    }
    // After a value: a comma and the next member or element, or the end of containers.
    for (;;) {
      i = skip_ws(text, i);
      const frame = stack[stack.length - 1];
      if (frame === undefined) {
        if (i !== text.length) return { kind: 'invalid' };
        return { kind: 'lines', lines: finish(buf) };
      }
      const d = text.charCodeAt(i);
      if (frame.object) frame.members[frame.members.length - 1].to = buf.count;
      if (d === COMMA_CH) {
        buf.comma(buf.count - 1, true);
        i = skip_ws(text, i + 1);
        if (frame.object) {
          if (text.charCodeAt(i) !== QUOTE) return { kind: 'invalid' };
          const end = string_end(text, i);
          if (end < 0) return { kind: 'invalid' };
          keyAt = i;
          keyLen = value_length(text, i, end);
          note_member(frame, key_of(text, i, end), buf.count);
          i = skip_ws(text, end);
          if (text.charCodeAt(i) !== COLON) return { kind: 'invalid' };
          i = skip_ws(text, i + 1);
        }
        break;
      }
      if (d !== (frame.object ? CLOSE_OBJ : CLOSE_ARR)) return { kind: 'invalid' };
      if (frame.reorder) reorder_members(buf, frame.members);
      stack.pop();
      buf.push(i, stack.length << DEPTH_SHIFT, stack.length * 2 + 1);
      i++;
    }
  }
}

function finish(buf: LineBuffer): JsonLines {
  const count = buf.count;
  const starts = new Uint32Array(count);
  let at = 0;
  let longest = 0;
  for (let n = 0; n < count; n++) {
    starts[n] = at;
    const len = buf.len[n];
    if (len > longest) longest = len;
    at += len + 1;
  }
  const meta = new Uint16Array(count);
  meta.set(buf.meta.subarray(0, count));
  return { at: buf.at.slice(0, count), meta, starts, length: at - 1, longest };
}

const indents: string[] = [''];
function indent(depth: number): string {
  while (indents.length <= depth) indents.push(indents[indents.length - 1] + '  ');
  return indents[depth];
}

/** Line n of the pretty text, cut out of the body `text`. */
export function json_line(text: string, lines: Pick<JsonLines, 'at' | 'meta'>, n: number): string {
  const m = lines.meta[n];
  let i = lines.at[n];
  let out = indent(m >> DEPTH_SHIFT);
  if ((m & MEMBER) !== 0) {
    const end = string_end(text, i);
    out += string_text(text.slice(i, end)) + ': ';
    i = skip_ws(text, skip_ws(text, end) + 1);
  }
  const c = text.charCodeAt(i);
  if (c === OPEN_OBJ || c === OPEN_ARR) out += (m & EMPTY) !== 0 ? (c === OPEN_OBJ ? '{}' : '[]') : text[i];
  else if (c === CLOSE_OBJ || c === CLOSE_ARR) out += text[i];
  else if (c === QUOTE) out += string_text(text.slice(i, string_end(text, i)));
  else {
    const token = text.slice(i, scalar_end(text, i));
    out += literal_at(token, 0) !== null ? token : number_text(token);
  }
  return (m & COMMA) !== 0 ? out + ',' : out;
}

/**
 * The pretty text of a body as a text the view reads: the parts it is asked
 * for are cut out of the lines that hold them, the last line drawn kept (a
 * long line is drawn as many rows).
 */
export class JsonPrettyText implements TextLike {
  readonly length: number;
  private cached = -1;
  private cachedLine = '';

  constructor(
    readonly source: string,
    readonly lines: JsonLines,
  ) {
    this.length = lines.length;
  }

  line(n: number): string {
    if (n !== this.cached) {
      this.cachedLine = json_line(this.source, this.lines, n);
      this.cached = n;
    }
    return this.cachedLine;
  }

  /** The whole pretty text. */
  whole(): string {
    const parts: string[] = new Array(this.lines.at.length);
    for (let n = 0; n < parts.length; n++) parts[n] = json_line(this.source, this.lines, n);
    return parts.join('\n');
  }

  /** The line that holds offset `at`. */
  private line_holding(at: number): number {
    const starts = this.lines.starts;
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  slice(start: number, end: number): string {
    const from = Math.max(0, start);
    const to = Math.min(this.length, end);
    if (to <= from) return '';
    const starts = this.lines.starts;
    let n = this.line_holding(from);
    const parts: string[] = [];
    for (; n < starts.length && starts[n] < to; n++) {
      const line = this.line(n);
      const a = Math.max(0, from - starts[n]);
      const b = Math.min(line.length + 1, to - starts[n]);
      // A line's last place stands for its line feed.
      parts.push(b > line.length ? line.slice(a) + (n + 1 < starts.length ? '\n' : '') : line.slice(a, b));
    }
    return parts.join('');
  }
}
