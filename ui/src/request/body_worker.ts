// The page's side of the body worker (shape_worker.ts): a large response body
// is scanned, diffed, shaped and searched there, so no pass over the whole of
// it runs on the page's thread. The page remembers what the worker keeps (the
// body of the last examine, the text of the last shape or index), so a body
// travels to it once. Where no worker runs, or it fails, the same work
// (body_work.ts) is done here instead.
import type { LineIndex } from '../appearance/virtual_window';
import { find_index, matching_line_numbers } from './body_find';
import { answer_question, fresh_state, type BodyAnswer, type BodyQuestion, type Text } from './body_work';
import type { Capture } from './captures';
import type { Pair } from './pairs';
import type { DiffResult, ResponseSummary } from './response_diff';
import type { SentinelFinding } from './sentinel';

/** Bodies from this length on are worked on in the worker. */
export const OFF_THREAD_CHARS = 256 * 1024;

interface Waiting {
  /** Takes an answer; true once the question is fully answered. */
  take: (answer: BodyAnswer) => boolean;
  /** The worker failed: the question is answered here. */
  here: () => void;
}

let worker: Worker | null | undefined;
let asked = 0;
const waiting = new Map<number, Waiting>();
/** The body the worker keeps from the last examine, until a shape takes it. */
let kept: string | null = null;
/** The text the worker keeps lowered for find, and the key it is kept under. */
let holds: { key: number; text: string } | null = null;

function failed() {
  const all = [...waiting.values()];
  waiting.clear();
  worker?.terminate();
  worker = null;
  kept = null;
  holds = null;
  for (const w of all) w.here();
}

function body_worker(): Worker | null {
  if (worker === undefined) {
    try {
      worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./shape_worker.ts', import.meta.url), { type: 'module' });
    } catch {
      worker = null;
    }
    worker?.addEventListener('message', (e: MessageEvent<BodyAnswer>) => {
      const w = waiting.get(e.data.id);
      if (w !== undefined && w.take(e.data)) waiting.delete(e.data.id);
    });
    worker?.addEventListener('error', failed);
  }
  return worker;
}

/**
 * Ends an idle worker once it has shaped a body: parsing and printing a large
 * body leaves far more behind in its heap than the texts it keeps, and only
 * ending it gives that back at once. The next question starts a fresh one.
 */
function retire() {
  if (worker === null || worker === undefined || waiting.size > 1 || kept !== null) return;
  worker.terminate();
  worker = undefined;
  holds = null;
  outbox = Promise.resolve();
}

/** A text long enough to be worked on in the worker, when there is one. */
export function off_thread(text: string): boolean {
  return text.length >= OFF_THREAD_CHARS && body_worker() !== null;
}

/** A text longer than this travels in parts. */
const PART_CHARS = 1 << 20;
/** The posts to the worker, one after another, so that it reads them in the order they were asked. */
let outbox: Promise<void> = Promise.resolve();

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
  const id = ++asked;
  for (let at = 0; at < text.length; at += PART_CHARS) {
    await next_task();
    w.postMessage({ id, op: 'part', part: text.slice(at, at + PART_CHARS) } satisfies BodyQuestion);
  }
  await next_task();
  return { parts: id };
}

/** Asks the worker the question `build` makes (posting its long texts on the way); `here` answers it on the page when there is no worker or it fails. */
function ask(id: number, build: (w: Worker) => Promise<BodyQuestion>, take: Waiting['take'], here: Waiting['here']): void {
  const w = body_worker();
  if (w === null) return here();
  waiting.set(id, { take, here });
  outbox = outbox.then(async () => {
    try {
      const question = await build(w);
      if (worker === w) w.postMessage(question);
    } catch {
      failed();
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
}

export interface Examination {
  findings: Promise<SentinelFinding[]>;
  /** The diff with the previous response and the captured values, after the findings. */
  checked: Promise<{ diff: DiffResult | null; captured: Pair[] }>;
}

/** Scans, diffs and captures from a large body in the worker; null for a body worked on here. */
export function examine_off_thread(job: ExamineJob): Examination | null {
  if (!off_thread(job.current.body)) return null;
  let found!: (f: SentinelFinding[]) => void;
  let checked!: (c: { diff: DiffResult | null; captured: Pair[] }) => void;
  const out: Examination = { findings: new Promise((r) => (found = r)), checked: new Promise((r) => (checked = r)) };
  const question: BodyQuestion = { id: ++asked, op: 'examine', ...job };
  const take = (a: BodyAnswer) => {
    if (a.op === 'findings') found(a.findings);
    if (a.op !== 'checked') return false;
    checked({ diff: a.diff, captured: a.captured });
    return true;
  };
  kept = job.current.body;
  const build = async (w: Worker): Promise<BodyQuestion> => ({
    ...question,
    current: { ...job.current, body: await posted(w, job.current.body) },
    previous: job.previous === null ? null : { ...job.previous, body: job.previous.body === null ? null : await posted(w, job.previous.body) },
  });
  ask(question.id, build, take, () => answer_here(question, take));
  return out;
}

export interface ShapedLarge {
  pretty: string;
  lines: LineIndex;
  json: boolean;
}

/** How the pane made the text it shapes: the body masked with the findings but for the revealed values. */
export interface MaskRecipe {
  body: string;
  findings: readonly SentinelFinding[];
  revealed: ReadonlySet<string>;
}

/** The pretty text of a large text, with its lines; the body the worker kept is not posted again. */
export function shape_off_thread(text: string, type: string | null, recipe: MaskRecipe | null): Promise<ShapedLarge> {
  const id = ++asked;
  const fromKept = recipe !== null && kept !== null && kept === recipe.body;
  const build = async (w: Worker): Promise<BodyQuestion> =>
    fromKept ? { id, op: 'shape', type, findings: [...recipe.findings], revealed: [...recipe.revealed] } : { id, op: 'shape', type, text: await posted(w, text) };
  kept = null;
  return new Promise((resolve) => {
    const take = (a: BodyAnswer) => {
      if (a.op !== 'shaped') return false;
      const pretty = a.pretty ?? text;
      retire();
      resolve({ pretty, lines: { text: pretty, starts: a.starts }, json: a.json });
      return true;
    };
    ask(id, build, take, () => answer_here({ id, op: 'shape', type, text }, take));
  });
}

/** Has the worker keep a large text lowered for finds in it, unless it does already. */
export function prepare_find(text: string): number {
  if (holds === null || holds.text !== text) {
    const key = ++asked;
    holds = { key, text };
    ask(key, async (w) => ({ id: key, op: 'index', text: await posted(w, text) }), () => true, () => undefined);
  }
  return holds.key;
}

/** The numbers of the lines of a large text that hold `find`, searched in the worker. */
export function find_off_thread(text: string, find: string): Promise<Uint32Array> {
  const here = () => matching_line_numbers(find_index(text), find);
  return new Promise((resolve) => {
    const question: BodyQuestion = { id: ++asked, op: 'find', key: prepare_find(text), find };
    ask(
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
