// The script sandbox through the headless driver: the real command table,
// the embedded prelude and the engine's start and end in a real process.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { callDriver } from './harness.mjs';

function drive(lines) {
  const run = callDriver(lines);
  assert.equal(run.status, 0, run.err);
  assert.equal(run.signal, null);
  return run.lines;
}

describe('vaviz_run_script through qm-vaviz-call', () => {
  it('answers a failed negated check with its message', () => {
    const [line] = drive([
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'vaviz.check("c", () => expect(1).not.toBe(1))', context: {} } },
    ]);
    assert.equal(
      line,
      '{"id":1,"ok":{"checks":[{"name":"c","passed":false,"error":"expected NOT — expected 1 to be 1"}],' +
        '"logs":[],"varSets":[],"request":{"headers":[],"url":null,"body":null},"error":null}}',
    );
  });

  it('runs scripts one after another, each in a fresh global, and ends limits uncatchably', () => {
    const out = drive([
      { cmd: 'vaviz_run_script', args: { phase: 'pre', script: 'globalThis.kept = 1; vaviz.request.setHeader("X-Run", "1")', context: { request: { method: 'GET', url: 'https://a.example', headers: [] } } } },
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'vaviz.log(typeof kept); try { while (true) {} } catch (e) { vaviz.log("caught") }', context: null } },
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'vaviz.log(1)' } },
    ]).map((l) => JSON.parse(l));
    assert.deepEqual(out[0].ok.request, { headers: [['X-Run', '1']], url: null, body: null });
    assert.deepEqual(out[1].ok, {
      checks: [], logs: ['undefined'], varSets: [], request: null, error: 'InternalError: loop iteration limit exceeded',
    });
    assert.deepEqual(out[2], {
      id: 3, err: 'invalid args `context` for command `vaviz_run_script`: command vaviz_run_script missing required key context',
    });
  });
});
