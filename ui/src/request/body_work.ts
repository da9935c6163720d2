// What the body worker does with a large response body, as plain functions of
// its state and a question, so that the page can test them and fall back on
// them where no worker runs. The body is posted once: `examine` scans it for
// secrets (the findings first, so the pane can show the body masked), diffs
// it and applies the captures, and keeps it for the `shape` that follows,
// which masks it the way the pane does and prints it pretty; the page holds
// the pretty text once, with a line index, or, for JSON, only where each of
// its lines stands in the body (json_lines.ts). `index` keeps a shown text
// lowered for the `find`s that follow.
import { line_starts, longest_of } from '../appearance/virtual_window';
import { pretty_body, printed_as_json } from './body_format';
import { JsonPrettyText, json_lines, type JsonLines } from './json_lines';
import { find_index, matching_line_numbers, type FindIndex } from './body_find';
import { apply_captures, type Capture } from './captures';
import { forget_parses, parse_json } from './json_values';
import type { Pair } from './pairs';
import { diff_responses, type DiffResult } from './response_diff';
import { forget_scans, mask_findings, scan_response, type SentinelFinding } from './sentinel';

/** A text as a question holds it: itself, or the parts posted before the question under this number. */
export type Text = string | { parts: number };

/** Where a shape hands its pretty text on, to be kept for find there under `key`. */
export interface Handing {
  hand?: { port: { postMessage: (q: BodyQuestion) => void }; key: number };
}

/** A response summary (for the diff) with its body as a question holds it. */
export interface PostedSummary {
  status: number;
  durationMs: number;
  body: Text | null;
}

export type BodyQuestion =
  /** One part of a long text, posted on its own so that no post holds the page long. */
  | { id: number; op: 'part'; part: string }
  /** The parts posted under this id are not asked for after all. */
  | { id: number; op: 'drop' }
  | { id: number; op: 'examine'; headers: Pair[]; current: PostedSummary & { body: Text }; previous: PostedSummary | null; rules: Capture[] }
  /** Shapes `text`, or else the body the last examine kept, masked with these findings but for the revealed values. */
  | ({ id: number; op: 'shape'; type: string | null; text: Text } & Handing)
  | ({ id: number; op: 'shape'; type: string | null; findings: SentinelFinding[]; revealed: string[] } & Handing)
  /** The text under this id comes (from another worker) to be kept for find: finds of it wait for it. */
  | { id: number; op: 'expect' }
  /**
   * Keeps a text lowered for the finds that follow, under the question's id;
   * `json`: the pretty text of that JSON text, which a `hand` hands on instead.
   */
  | ({ id: number; op: 'index'; text: Text; json?: boolean } & Handing)
  | { id: number; op: 'find'; key: number; find: string };

export type BodyAnswer =
  | { id: number; op: 'findings'; findings: SentinelFinding[] }
  | { id: number; op: 'checked'; diff: DiffResult | null; captured: Pair[] }
  /**
   * `pretty` null: the text as it was given (or kept) is its own pretty text,
   * or, with `lines`, the pretty text of that JSON text, cut out of it line by line.
   */
  | { id: number; op: 'shaped'; pretty: string | null; starts: Uint32Array; longest: number; json: boolean; lines?: JsonLines }
  | { id: number; op: 'indexed' }
  /** `lines` null: the text of that key is no longer kept. */
  | { id: number; op: 'found'; lines: Uint32Array | null };

export interface BodyWorkState {
  /** The body of the last examine, until it is shaped. */
  kept: string | null;
  /** The text of the last index, lowered, under the id of that question; a buffer its finds are written to, and its last find (a view of that buffer). */
  find: { key: number; index: FindIndex; scratch: Uint32Array; last: { needle: string; lines: Uint32Array } | null } | null;
  /** The parts of long texts posted so far, by their number. */
  parts: Map<number, string[]>;
  /** The key of a text on its way here, and the finds of it that came first. */
  expected: { key: number; finds: BodyQuestion[] } | null;
}

export const fresh_state = (): BodyWorkState => ({ kept: null, find: null, parts: new Map(), expected: null });

/** The text itself, its parts joined (and let go of). */
function text_of(state: BodyWorkState, text: Text): string {
  if (typeof text === 'string') return text;
  const parts = state.parts.get(text.parts) ?? [];
  state.parts.delete(text.parts);
  return parts.join('');
}

type Post = (answer: BodyAnswer, transfer?: Transferable[]) => void;

function examine(state: BodyWorkState, q: Extract<BodyQuestion, { op: 'examine' }>, post: Post) {
  const body = text_of(state, q.current.body);
  post({ id: q.id, op: 'findings', findings: scan_response(q.headers, body) });
  forget_scans();
  const previous = q.previous === null ? null : { ...q.previous, body: q.previous.body === null ? null : text_of(state, q.previous.body) };
  const diff = previous === null ? null : diff_responses(previous, { ...q.current, body });
  const captured = q.rules.length > 0 ? apply_captures(q.rules, body, q.headers) : [];
  forget_parses();
  post({ id: q.id, op: 'checked', diff, captured });
  state.kept = body;
}

function shape(state: BodyWorkState, q: Extract<BodyQuestion, { op: 'shape' }>, post: Post) {
  const text = 'text' in q ? text_of(state, q.text) : mask_findings(state.kept ?? '', q.findings, new Set(q.revealed));
  state.kept = null;
  if (printed_as_json(text, q.type)) {
    const scanned = json_lines(text);
    if (scanned.kind === 'lines') {
      // Only where the lines stand travels: the page cuts them out of the text it has.
      const { at, meta, starts, longest } = scanned.lines;
      return post({ id: q.id, op: 'shaped', pretty: null, starts, longest, json: true, lines: scanned.lines }, [at.buffer, meta.buffer, starts.buffer]);
    }
    // A text that does not parse is its own pretty text; one nested too deep is printed the plain way.
    if (scanned.kind === 'invalid') return shape_printed(text, text, false, q, post);
  }
  // The parse is kept for the pretty printing of the same text.
  const json = parse_json(text).ok;
  const pretty = pretty_body(text, q.type);
  forget_parses();
  shape_printed(text, pretty, json, q, post);
}

/** Answers the pretty text `pretty` of `text` whole, with its lines, and hands it on to be kept for find. */
function shape_printed(text: string, pretty: string, json: boolean, q: Extract<BodyQuestion, { op: 'shape' }>, post: Post) {
  const starts = line_starts(pretty);
  q.hand?.port.postMessage({ id: q.hand.key, op: 'index', text: pretty });
  post({ id: q.id, op: 'shaped', pretty: pretty === text ? null : pretty, starts, longest: longest_of(starts, pretty.length), json }, [starts.buffer]);
}

/** The pretty text of a JSON text, printed whole (cut out of it line by line where printing would nest too deep). */
function json_pretty_text(text: string): string {
  try {
    const parsed = parse_json(text);
    return parsed.ok ? pretty_body(text, 'application/json') : text;
  } catch {
    const scanned = json_lines(text);
    return scanned.kind === 'lines' ? new JsonPrettyText(text, scanned.lines).whole() : text;
  } finally {
    forget_parses();
  }
}

export function answer_question(state: BodyWorkState, q: BodyQuestion, post: Post): void {
  switch (q.op) {
    case 'examine':
      return examine(state, q, post);
    case 'shape':
      return shape(state, q, post);
    case 'drop':
      state.parts.delete(q.id);
      return;
    case 'part': {
      const parts = state.parts.get(q.id);
      if (parts === undefined) state.parts.set(q.id, [q.part]);
      else parts.push(q.part);
      return;
    }
    case 'expect':
      state.expected = { key: q.id, finds: [] };
      return;
    case 'index': {
      state.find = null;
      const text = q.json ? json_pretty_text(text_of(state, q.text)) : text_of(state, q.text);
      // Parsing leaves far more in this worker's heap than the text: the worker that takes over keeps it.
      if (q.hand !== undefined) return void (q.hand.port.postMessage({ id: q.hand.key, op: 'index', text }), post({ id: q.id, op: 'indexed' }));
      const index = find_index(text);
      state.find = { key: q.id, index, scratch: new Uint32Array(index.starts.length), last: null };
      post({ id: q.id, op: 'indexed' });
      const waited = state.expected?.key === q.id ? state.expected.finds : [];
      state.expected = null;
      for (const find of waited) answer_question(state, find, post);
      return;
    }
    case 'find': {
      if (state.expected?.key === q.key) return void state.expected.finds.push(q);
      if (state.find === null || state.find.key !== q.key) return post({ id: q.id, op: 'found', lines: null });
      const slot = state.find;
      const needle = q.find.toLowerCase();
      // A find that extends the last one is looked for only on the lines that held that one.
      const within = slot.last !== null && needle.startsWith(slot.last.needle) ? slot.last.lines : undefined;
      const kept = matching_line_numbers(slot.index, q.find, within, slot.scratch);
      slot.last = { needle, lines: kept };
      const lines = kept.slice();
      return post({ id: q.id, op: 'found', lines }, [lines.buffer]);
    }
  }
}
