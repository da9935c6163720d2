import { describe, expect, it } from 'vitest';
import { new_request, type StoreDoc } from '../workspace/document';
import { apply_captured_vars, merge_captured } from './captured_vars';
import { report_of, type RunResult } from './run_engine';
import {
  environment_question,
  needs_environment_question,
  outbound_body,
  outbound_urls,
  report_heading,
  result_line,
  run_start_line,
} from './run_orchestration';
import { listener_failure, listener_port as webhook_port, listener_triggers } from '../tools/webhooks';

const result = (ok: boolean, extra: Partial<RunResult> = {}): RunResult => ({ name: 'r', method: 'GET', url: 'u', status: ok ? 200 : 401, durationMs: 7, ok, assertions: [], ...extra });
const r = (name: string) => ({ ...new_request(), id: name, name });

describe('starting a run', () => {
  it.each([
    ['no environment and a placeholder', '{{x}}', false, true],
    ['an environment selected', '{{x}}', true, false],
    ['no placeholder at all', 'http://t', false, false],
  ])('asks first with %s: %s', (_label, url, selected, asks) => {
    expect(needs_environment_question({ id: 'c', name: 'C', requests: [{ ...r('a'), url }] }, selected)).toBe(asks);
  });

  it('words the question and the start line', () => {
    expect(environment_question('API')).toBe(`No environment is selected, so {{variables}} in "API" won't resolve and its requests will likely fail. Run anyway?`);
    const c = { id: 'c', name: 'API', requests: [r('a')], folders: [{ id: 'f', name: 'F', requests: [r('b'), r('c')] }] };
    expect(run_start_line(c, 3)).toBe('API · 3 request(s) × 3 data rows');
    expect(run_start_line(c, 1)).toBe('API · 3 request(s)');
  });

  it.each([
    [result(true), { kind: 'request', tag: 'GET', message: 'r · 7 ms', extras: { status: 200, ok: true } }],
    [result(false), { kind: 'error', tag: 'GET', message: 'r', extras: { status: 401, ok: false } }],
    [result(false, { status: 0, error: 'refused' }), { kind: 'error', tag: 'GET', message: 'r · refused', extras: { ok: false } }],
  ])('logs a result as %j', (res, line) => expect(result_line(res)).toEqual(line));
});

describe('the report heading', () => {
  const two_of_three = report_of('C', [result(true), result(true), result(false)], 3, [], false);
  it.each([
    ['finished', two_of_three, false, 'Run results — 2/3 passed, 1 failed'],
    ['running', report_of('C', [result(true)], 9, [], false), true, 'Running 1/9'],
    ['stopped', report_of('C', [result(true)], 1, [], true), false, 'Stopped · 1/1 passed'],
  ])('%s', (_label, report, running, text) => expect(report_heading(report, running)).toBe(text));
});

describe('webhooks', () => {
  it('posts the summary in its key order to every hook with a URL', () => {
    expect(outbound_body(report_of('C', [result(true)], 1, [['a', 'b']], false))).toBe('{"collection":"C","total":1,"passed":1,"failed":0,"durationMs":7}');
    expect(outbound_urls({ inbound: [], outbound: [{ id: '1', url: '  ' }, { id: '2', url: 'http://h/x' }] })).toEqual(['http://h/x']);
  });

  it('starts the listener on the port (4700 for 0) with the complete triggers', () => {
    const config = { port: 0, inbound: [{ id: 'a', path: '/hook', collection_id: 'c' }, { id: 'b', path: '/x', collection_id: '' }], outbound: [] };
    expect(webhook_port(config)).toBe(4700);
    expect(webhook_port({ ...config, port: 4701 })).toBe(4701);
    expect(listener_triggers(config)).toEqual([{ path: '/hook', id: 'a' }]);
  });

  it.each([
    ['Address already in use', true],
    ['cannot bind: os error 48', true],
    ['Bind failed', true],
    ['binding refused', false],
    ['permission denied', false],
  ])('a listener failure %j reads as a port in use: %s', (text, in_use) => {
    expect(listener_failure(4700, text)).toBe(
      in_use ? "Webhook listener couldn't start — port 4700 is already in use (another window of this app may be open)." : `Webhook listener couldn't start: ${text}`,
    );
  });
});

describe('captured values into the environment', () => {
  const doc = (vars: [string, string][]): StoreDoc => ({ collections: [], environments: [{ id: 'e', name: 'Dev', vars }], history: [], globals: [] });

  it.each([
    ['duplicates keep the first place and the last value', [['a', '1'], ['b', '2'], ['a', '3']], [], [['a', '3'], ['b', '2']]],
    ['known names keep their place, new ones are appended', [['a', '1'], ['b', '2']], [['c', '9'], ['a', '8']], [['a', '8'], ['b', '2'], ['c', '9']]],
  ])('%s', (_label, vars, captured, expected) => expect(merge_captured(vars as [string, string][], captured as [string, string][])).toEqual(expected));

  it('goes into the target environment, and into a new "Runtime" when it is none or gone', () => {
    expect(apply_captured_vars(doc([['a', '1']]), 'e', [['t', 'x']]).doc.environments[0].vars).toEqual([['a', '1'], ['t', 'x']]);
    for (const target of [null, 'gone']) {
      const { doc: next, created } = apply_captured_vars(doc([]), target, [['t', 'x']]);
      expect(next.environments[1]).toMatchObject({ id: created, name: 'Runtime', vars: [['t', 'x']] });
    }
    const unchanged = doc([]);
    expect(apply_captured_vars(unchanged, null, [])).toEqual({ doc: unchanged, created: null });
  });
});
