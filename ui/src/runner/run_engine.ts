// The collection run: every saved request in tree order, once per data row,
// judged by the status rule and by its captures. The engine never fails:
// every failure ends up in a result.
import type { Json } from '../bridge';
import { apply_captures, type Capture } from '../request/captures';
import type { Collection, Pair, SavedRequest } from '../workspace/document';
import { walk_requests } from '../workspace/tree';
import { run_request_spec, type RunDefaults } from './run_prepare';

export interface Assertion {
  name: string;
  ok: boolean;
  detail?: string;
}

export interface RunResult {
  name: string;
  method: string;
  url: string;
  status: number;
  durationMs: number;
  ok: boolean;
  assertions: Assertion[];
  error?: string;
  iteration?: number;
}

export interface RunReport {
  collection: string;
  total: number;
  passed: number;
  failed: number;
  durationMs: number;
  results: RunResult[];
  finalVars: Pair[];
  stopped: boolean;
}

/** One send: the answer is read defensively, whatever its shape. */
export type SendOperation = (request: Json) => Promise<unknown>;

export interface RunOptions {
  globals: Pair[];
  envVars: Pair[];
  environmentId: string | null;
  data?: Pair[][] | null;
  cancelled: () => boolean;
  defaults: RunDefaults;
  onProgress?: (result: RunResult, index: number) => void;
  now?: () => number;
}

/** The capture rules of a saved request, as far as they are well formed. */
export function capture_rules(req: SavedRequest): Capture[] {
  return (req.captures ?? []).flatMap((c) => {
    if (typeof c !== 'object' || c === null || Array.isArray(c)) return [];
    const { var: name, source, path } = c as Record<string, unknown>;
    return typeof name === 'string' && typeof source === 'string' && typeof path === 'string' ? [{ var: name, source, path }] : [];
  });
}

interface Answer {
  status: number;
  headers: Pair[];
  body: string;
  durationMs: number;
}

function answer_of(response: unknown): Answer {
  const r = (typeof response === 'object' && response !== null && !Array.isArray(response) ? response : {}) as Record<string, Json>;
  const headers = Array.isArray(r.headers) ? (r.headers.filter((h) => Array.isArray(h) && h.length === 2) as unknown as Pair[]) : [];
  return {
    status: typeof r.status === 'number' ? r.status : 0,
    headers,
    body: typeof r.body === 'string' ? r.body : '',
    durationMs: typeof r.duration_ms === 'number' ? r.duration_ms : 0,
  };
}

/** The assertions on one answer and the values its captures found. */
export function judge(rules: readonly Capture[], answer: { status: number; headers: Pair[]; body: string }): { assertions: Assertion[]; found: Pair[] } {
  const assertions: Assertion[] = [{ name: `expected 2xx/3xx, got ${answer.status}`, ok: answer.status > 0 && answer.status < 400 }];
  const found: Pair[] = [];
  if (answer.status < 400 && rules.length > 0) {
    for (const rule of rules) {
      const value = apply_captures([rule], answer.body, answer.headers)[0]?.[1];
      const ok = value !== undefined && value !== '';
      const assertion: Assertion = { name: `captured {{${rule.var}}}`, ok };
      if (ok) found.push([rule.var, value]);
      else assertion.detail = `nothing at ${rule.source}:${rule.path}`;
      assertions.push(assertion);
    }
  }
  return { assertions, found };
}

export function error_message(e: unknown): string {
  if (e instanceof Error) return e.message;
  try {
    return String(e);
  } catch {
    return 'request failed';
  }
}

/** The number of requests a run sends: the whole tree times the data rows (at least one). */
export function run_total(collection: Collection, rows: number): number {
  return walk_requests(collection).length * Math.max(1, rows);
}

/** Counts, duration and the list: a report of the results so far. */
export function report_of(collection: string, results: RunResult[], total: number, finalVars: Pair[], stopped: boolean): RunReport {
  const passed = results.filter((r) => r.ok).length;
  return {
    collection,
    total,
    passed,
    failed: results.length - passed,
    durationMs: results.reduce((sum, r) => sum + r.durationMs, 0),
    results,
    finalVars,
    stopped,
  };
}

export async function run_collection(collection: Collection, send: SendOperation, options: RunOptions): Promise<RunReport> {
  const now = options.now ?? (() => Date.now());
  const rows: Pair[][] = options.data && options.data.length > 0 ? options.data : [[]];
  const numbered = rows.length > 1;
  const entries = walk_requests(collection);
  const results: RunResult[] = [];
  let captured = new Map<string, string>();
  let stopped = false;

  rows: for (let iteration = 0; iteration < rows.length; iteration++) {
    captured = new Map();
    for (const { req, path } of entries) {
      if (options.cancelled()) {
        stopped = true;
        break rows;
      }
      const started = now();
      let result: RunResult;
      let url = req.url;
      try {
        const spec = run_request_spec(req, collection, path, {
          globals: options.globals,
          envVars: options.envVars,
          environmentId: options.environmentId,
          row: rows[iteration],
          captured: Array.from(captured),
          defaults: options.defaults,
        });
        url = spec.url as string;
        const answer = answer_of(await send(spec));
        const { assertions, found } = judge(capture_rules(req), answer);
        for (const [name, value] of found) captured.set(name, value);
        result = { name: req.name, method: req.method, url, status: answer.status, durationMs: answer.durationMs, ok: assertions.every((a) => a.ok), assertions };
      } catch (e) {
        const elapsed = Math.max(0, Math.round(now() - started));
        result = { name: req.name, method: req.method, url, status: 0, durationMs: elapsed, ok: false, assertions: [{ name: 'request sent', ok: false }], error: error_message(e) };
      }
      if (numbered) result.iteration = iteration;
      results.push(result);
      options.onProgress?.(result, results.length - 1);
    }
  }
  return report_of(collection.name, results, results.length, Array.from(captured), stopped);
}
