import { describe, expect, it } from 'vitest';
import type { Json } from '../bridge';
import { new_request, type Collection, type SavedRequest } from '../workspace/document';
import { run_collection } from './run_engine';
import { RunRegistry } from './run_registry';

const req = (id: string): SavedRequest => ({ ...new_request(), id, name: id, url: `http://t/${id}`, captures: [{ var: 'who', source: 'header', path: 'X-Who' }] });
const coll = (id: string): Collection => ({ id, name: id, requests: [req(`${id}1`), req(`${id}2`), req(`${id}3`)] });

describe('runs going at once', () => {
  it('keep their own results, captures and Stop', async () => {
    const runs = new RunRegistry();
    const pending: (() => void)[] = [];
    // Every answer waits until the test lets it go, so both runs are in flight together.
    const send = (spec: Json) =>
      new Promise<Json>((resolve) => pending.push(() => resolve({ status: 200, headers: [['X-Who', String((spec as { url: string }).url)]], body: '' })));
    const options = (run: { cancelled: boolean }) => ({ globals: [], envVars: [], environmentId: null, cancelled: () => run.cancelled, defaults: { app: null, environment: null } });

    const first = runs.start('a');
    const a = run_collection(coll('a'), send, options(first));
    const second = runs.start('b');
    const b = run_collection(coll('b'), send, options(second));
    expect(runs.runningId()).toBe('b');

    runs.stopShown();
    const flush = async () => {
      while (pending.length > 0) {
        pending.shift()?.();
        await new Promise((r) => setTimeout(r, 0));
      }
    };
    await flush();
    const [ra, rb] = await Promise.all([a, b]);
    runs.finish(second);
    expect(runs.runningId()).toBe('a');
    runs.finish(first);
    expect(runs.busy()).toBe(false);

    expect(ra).toMatchObject({ stopped: false, total: 3, finalVars: [['who', 'http://t/a3']] });
    expect(ra.results.map((r) => r.name)).toEqual(['a1', 'a2', 'a3']);
    expect(rb).toMatchObject({ stopped: true, total: 1, finalVars: [['who', 'http://t/b1']] });
  });

  it('Stop after the report was closed reaches no run', () => {
    const runs = new RunRegistry();
    const run = runs.start('a');
    runs.hide();
    runs.stopShown();
    expect(run.cancelled).toBe(false);
  });
});
