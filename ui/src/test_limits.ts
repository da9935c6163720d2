/// <reference types="node" />
// The time limit of a test case that does real work: thousands of generated
// documents, a whole fixture through an independent parser, another program.
// On a busy machine (a build or the benchmarks beside the tests, load 25 and
// more on eight cores) such a case takes ten times what it takes on an idle
// one, so the limit is set for that machine. A limit only bounds a hang: a case
// that passes ends as soon as its work is done.
export const HEAVY_MS = 180_000;

// Taken before any case can fake the timers.
const { setImmediate } = globalThis;

/** One turn of the event loop: what the worker's host answered meanwhile is read. */
export const next_turn = (): Promise<void> => new Promise((resolve) => setImmediate(resolve));

let last_turn = performance.now();

/**
 * Awaited in every round of a long synchronous loop, it turns the event loop
 * once every 100 ms of work, so that a heavy case does not hold the worker for
 * the minute after which vitest gives up on it (see test_setup.ts).
 */
export async function now_and_then_a_turn(): Promise<void> {
  if (performance.now() - last_turn < 100) return;
  await next_turn();
  last_turn = performance.now();
}
