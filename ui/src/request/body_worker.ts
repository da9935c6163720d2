// The page's side of the body worker (shape_worker.ts): a large response body
// is scanned, diffed, shaped and searched there, so no pass over the whole of
// it runs on the page's thread. The page remembers what a worker keeps (the
// body of the last examine, the text kept for find), so a body travels to it
// once. Parsing and printing a large body leaves far more behind in a worker's
// heap than the texts it keeps, and only ending the worker gives that back:
// so each shape starts an heir, the shaping worker hands the pretty text to it
// directly (a channel between the two, past the page) and ends, and the heir
// keeps the text lowered for find and takes the questions that follow. Where
// no worker runs, or one fails, the same work (body_work.ts) is done here.
import { note_longest_line, type LineIndex, type TextLike } from '../appearance/virtual_window';
import { find_index, matching_line_numbers } from './body_find';
import { printed_as_json } from './body_format';
import { answer_question, fresh_state, type BodyAnswer, type BodyQuestion, type Text } from './body_work';
import type { Capture } from './captures';
import { JsonPrettyText, text_string } from './json_lines';
import type { Pair } from './pairs';
import type { DiffResult, ResponseSummary } from './response_diff';
import type { SentinelFinding } from './sentinel';
import type { WorkerMessage } from './shape_worker';

/** Bodies from this length on are worked on in the worker. */
export const OFF_THREAD_CHARS = 256 * 1024;
/** A text longer than this travels in parts. */
const PART_CHARS = 1 << 20;

interface Waiting {
  /** Takes an answer; true once the question is fully answered. */
  take: (answer: BodyAnswer) => boolean;
  /** The worker failed: the question is answered here. */
  here: () => void;
}

interface Link {
  worker: Worker;
  waiting: Map<number, Waiting>;
  /** The posts to it, one after another, so that it reads them in the order they were asked. */
  outbox: Promise<void>;
  /** Ends once its last question is answered. */
  retiring: boolean;
}

/** The worker new questions go to; null once workers failed or where there are none. */
let current: Link | null | undefined;
let asked = 0;
/** The body a worker keeps from the last examine, until a shape takes it. */
let kept: { link: Link; body: string } | null = null;
/** The text a worker keeps lowered for find, and the key it is kept under. */
let holds: { link: Link; key: number; text: TextLike } | null = null;

function end(link: Link) {
  link.worker.terminate();
  if (current === link) current = undefined;
  if (kept?.link === link) kept = null;
  if (holds?.link === link) holds = null;
}

function failed(link: Link) {
  const all = [...link.waiting.values()];
  link.waiting.clear();
  end(link);
  current = null;
  for (const w of all) w.here();
}

function spawn(): Link | null {
  let worker: Worker;
  try {
    if (typeof Worker === 'undefined') return null;
    worker = new Worker(new URL('./shape_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  const link: Link = { worker, waiting: new Map(), outbox: Promise.resolve(), retiring: false };
  worker.addEventListener('message', (e: MessageEvent<BodyAnswer>) => {
    const w = link.waiting.get(e.data.id);
    if (w !== undefined && w.take(e.data)) link.waiting.delete(e.data.id);
    if (link.retiring && link.waiting.size === 0) end(link);
  });
  worker.addEventListener('error', () => failed(link));
  return link;
}

function link_now(): Link | null {
  if (current === undefined) current = spawn();
  return current;
}

/** A text long enough to be worked on in the worker, when there is one. */
export function off_thread(text: TextLike): boolean {
  return text.length >= OFF_THREAD_CHARS && link_now() !== null;
}

/** Lets the page run (and draw) before the next post. */
function next_task(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Posts a long text in parts, each from a task of its own (copying a whole body at once holds the page); answers how a question names it. */
async function posted(w: Worker, text: string): Promise<Text> {
  if (text.length <= PART_CHARS) return text;
  return posted_from(w, ++asked, text, 0);
}

/** Posts `text` from `from` on as more parts under `id`, each from a task of its own. */
async function posted_from(w: Worker, id: number, text: string, from: number): Promise<Text> {
  for (let at = from; at < text.length; at += PART_CHARS) {
    await next_task();
    w.postMessage({ id, op: 'part', part: text.slice(at, at + PART_CHARS) } satisfies WorkerMessage);
  }
  await next_task();
  return { parts: id };
}

/**
 * Asks a worker the question `build` makes (posting its long texts on the
 * way); `here` answers it on the page when there is no worker or it fails.
 */
function ask(link: Link | null, id: number, build: (w: Worker) => Promise<WorkerMessage>, take: Waiting['take'], here: Waiting['here'], transfer: Transferable[] = []): void {
  if (link === null) return here();
  link.waiting.set(id, { take, here });
  link.outbox = link.outbox.then(async () => {
    try {
      const question = await build(link.worker);
      link.worker.postMessage(question, transfer);
    } catch {
      failed(link);
    }
  });
}

/** The same work on the page's thread, for a worker that failed. */
function answer_here(question: BodyQuestion, take: Waiting['take']) {
  answer_question(fresh_state(), question, (a) => void take(a));
}

export interface ExamineJob {
  headers: Pair[];
  current: ResponseSummary & { body: string };
  previous: ResponseSummary | null;
  /** The capture rules to apply (none when the response is not to be captured from). */
  rules: Capture[];
  /** The body as it streamed in, posted to a worker already. */
  streamed?: StreamedText | null;
}

/**
 * A streamed body's pieces, posted to the worker as they arrive once they are
 * long enough to be worked on there, while the page mostly waits for the
 * network: a whole body equal to them need not travel again once it is here.
 */
export interface StreamedText {
  /** The worker that has the pieces; null until they are long enough. */
  link: Link | null;
  id: number;
  pieces: string[];
  length: number;
  /** How many of the pieces the worker has. */
  posted: number;
  /** An examine took the parts, or they were let go of. */
  taken: boolean;
}

/** A fresh streamed text. */
export function stream_to_worker(): StreamedText {
  return { link: null, id: ++asked, pieces: [], length: 0, posted: 0, taken: false };
}

export function add_streamed(s: StreamedText, piece: string): void {
  if (s.taken || piece === '') return;
  s.pieces.push(piece);
  s.length += piece.length;
  if (s.link === null && s.length >= OFF_THREAD_CHARS) s.link = link_now();
  if (s.link === null) return;
  for (; s.posted < s.pieces.length; s.posted++) s.link.worker.postMessage({ id: s.id, op: 'part', part: s.pieces[s.posted] } satisfies WorkerMessage);
}

/** The parts are not wanted: the worker lets go of them. */
export function drop_streamed(s: StreamedText): void {
  if (s.taken) return;
  s.taken = true;
  s.pieces = [];
  if (s.link !== null && current === s.link) s.link.worker.postMessage({ id: s.id, op: 'drop' } satisfies WorkerMessage);
}

/** Whether `text` begins with the streamed pieces, in order (compared in place, nothing copied). */
function begins_with_streamed(s: StreamedText, text: string): boolean {
  if (s.taken || s.length > text.length) return false;
  let at = 0;
  for (const piece of s.pieces) {
    if (!text.startsWith(piece, at)) return false;
    at += piece.length;
  }
  return true;
}

/**
 * How the worker that takes the question `link` reads the body: as the parts
 * it has, when the body begins with them, and the rest of it posted after them
 * (a body whose first part came only as the stream's events travels once).
 */
function streamed_parts(job: ExamineJob, link: Link | null): ((w: Worker) => Promise<Text>) | null {
  const s = job.streamed;
  const body = job.current.body;
  if (s === null || s === undefined || s.link === null || s.link !== link || !begins_with_streamed(s, body)) return null;
  const { id, length } = s;
  s.taken = true;
  s.pieces = [];
  return (w) => posted_from(w, id, body, length);
}

export interface Examination {
  findings: Promise<SentinelFinding[]>;
  /** The diff with the previous response and the captured values, after the findings. */
  checked: Promise<{ diff: DiffResult | null; captured: Pair[] }>;
}

/** Scans, diffs and captures from a large body in the worker; null for a body worked on here. */
export function examine_off_thread(job: ExamineJob): Examination | null {
  if (!off_thread(job.current.body)) return null;
  const link = link_now();
  let found!: (f: SentinelFinding[]) => void;
  let checked!: (c: { diff: DiffResult | null; captured: Pair[] }) => void;
  const out: Examination = { findings: new Promise((r) => (found = r)), checked: new Promise((r) => (checked = r)) };
  const { streamed: _, ...asked_job } = job;
  const question: BodyQuestion = { id: ++asked, op: 'examine', ...asked_job };
  const take = (a: BodyAnswer) => {
    if (a.op === 'findings') found(a.findings);
    if (a.op !== 'checked') return false;
    checked({ diff: a.diff, captured: a.captured });
    return true;
  };
  if (link !== null) kept = { link, body: job.current.body };
  const streamed = streamed_parts(job, link);
  if (job.streamed) drop_streamed(job.streamed);
  const build = async (w: Worker): Promise<BodyQuestion> => ({
    ...question,
    current: { ...job.current, body: streamed !== null ? await streamed(w) : await posted(w, job.current.body) },
    previous: job.previous === null ? null : { ...job.previous, body: job.previous.body === null ? null : await posted(w, job.previous.body) },
  });
  ask(link, question.id, build, take, () => answer_here(question, take));
  return out;
}

export interface ShapedLarge {
  pretty: TextLike;
  lines: LineIndex<TextLike>;
  json: boolean;
}

/** How the pane made the text it shapes: the body masked with the findings but for the revealed values. */
export interface MaskRecipe {
  body: string;
  findings: readonly SentinelFinding[];
  revealed: ReadonlySet<string>;
}

/** A worker to take over from `link` once it has shaped: it is told to expect the pretty text under `key`. */
function heir_of(key: number): { heir: Link; port: MessagePort } | null {
  const heir = spawn();
  if (heir === null) return null;
  const channel = new MessageChannel();
  heir.waiting.set(key, { take: () => true, here: () => undefined });
  heir.worker.postMessage({ id: key, op: 'adopt', port: channel.port2 } satisfies WorkerMessage, [channel.port2]);
  return { heir, port: channel.port1 };
}

/** The pretty text of a large text, with its lines; the body the worker kept is not posted again. */
export function shape_off_thread(text: string, type: string | null, recipe: MaskRecipe | null): Promise<ShapedLarge> {
  const link = link_now();
  const id = ++asked;
  const fromKept = recipe !== null && link !== null && kept !== null && kept.link === link && kept.body === recipe.body;
  kept = null;
  // A JSON text's pretty text is cut out of it as it is drawn, so no heir waits for it: the next worker starts when it is needed.
  const json = printed_as_json(text, type);
  const next = link === null || json ? null : heir_of(id);
  const hand = next === null ? undefined : { port: next.port, key: id };
  const build = async (w: Worker): Promise<BodyQuestion> =>
    fromKept && recipe !== null
      ? { id, op: 'shape', type, findings: [...recipe.findings], revealed: [...recipe.revealed], hand }
      : { id, op: 'shape', type, text: await posted(w, text), hand };
  return new Promise((resolve) => {
    const take = (a: BodyAnswer) => {
      if (a.op !== 'shaped') return false;
      const pretty: TextLike = a.lines !== undefined ? new JsonPrettyText(text, a.lines) : (a.pretty ?? text);
      if (link !== null) {
        // Ending the worker gives back what the body left in its heap.
        link.retiring = true;
        if (current === link) current = next?.heir;
        holds = next === null ? null : { link: next.heir, key: id, text: pretty };
      }
      const lines = { text: pretty, starts: a.starts };
      note_longest_line(lines, a.longest);
      resolve({ pretty, lines, json: a.json });
      return true;
    };
    const here = () => {
      if (next !== null) end(next.heir);
      answer_here({ id, op: 'shape', type, text }, take);
    };
    ask(link, id, build, take, here, next === null ? [] : [next.port]);
  });
}

/**
 * Has a worker keep a large text lowered for finds in it, unless one does
 * already; answers which, and under what key. A JSON text's pretty text is
 * made there from the text, which travels instead.
 */
export function prepare_find(text: TextLike): { link: Link | null; key: number } {
  if (holds === null || holds.text !== text) {
    const link = link_now();
    const key = ++asked;
    if (link === null) return { link, key };
    if (text instanceof JsonPrettyText) {
      // The worker prints it and hands it to an heir, and ends: only that gives back what parsing left in its heap.
      const next = heir_of(key);
      holds = { link: next?.heir ?? link, key, text };
      const hand = next === null ? undefined : { port: next.port, key };
      const handed = () => {
        if (next === null) return true;
        link.retiring = true;
        if (current === link) current = next.heir;
        return true;
      };
      ask(link, key, async (w) => ({ id: key, op: 'index', text: await posted(w, text.source), json: true, hand }), handed, () => undefined, next === null ? [] : [next.port]);
    } else {
      holds = { link, key, text };
      const source = text_string(text);
      ask(link, key, async (w) => ({ id: key, op: 'index', text: await posted(w, source) }), () => true, () => undefined);
    }
  }
  return { link: holds.link, key: holds.key };
}

/** The numbers of the lines of a large text that hold `find`, searched in the worker. */
export function find_off_thread(text: TextLike, find: string): Promise<Uint32Array> {
  const here = () => matching_line_numbers(find_index(text_string(text)), find);
  return new Promise((resolve) => {
    const { link, key } = prepare_find(text);
    const question: BodyQuestion = { id: ++asked, op: 'find', key, find };
    ask(
      link,
      question.id,
      async () => question,
      (a) => {
        if (a.op !== 'found') return false;
        resolve(a.lines ?? here());
        return true;
      },
      () => resolve(here()),
    );
  });
}
