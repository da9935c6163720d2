// The send pipeline over handed-in commands: what it calls, in which order,
// and what it reports.
import { describe, expect, it } from 'vitest';
import type { Json } from '../bridge';
import type { SavedRequest } from '../workspace/document';
import { load_editor } from './editor_model';
import type { HttpResponse } from './response_files';
import { PLAIN_SEND, send_request, type ScriptOutput, type SendPorts, type SendReport } from './send_request';
import type { SendContext } from './send_spec';
import { answer_question, fresh_state, type BodyAnswer } from './body_work';
import type { Examination, ExamineJob } from './body_worker';
import type { ResponseSummary } from './response_diff';

/** The body worker's work answered a task later, as the worker answers a large body. */
function examine_later(job: ExamineJob): Examination {
  const answers: BodyAnswer[] = [];
  answer_question(fresh_state(), { id: 1, op: 'examine', ...job }, (a) => answers.push(a));
  const later = <T,>(pick: (a: BodyAnswer) => T | undefined) => new Promise<T>((r) => setTimeout(() => r(answers.map(pick).find((x) => x !== undefined) as T), 0));
  return {
    findings: later((a) => (a.op === 'findings' ? a.findings : undefined)),
    checked: later((a) => (a.op === 'checked' ? { diff: a.diff, captured: a.captured } : undefined)),
  };
}

const REQ: SavedRequest = {
  id: 'r',
  name: 'r',
  method: 'GET',
  url: 'https://api.example/{{path}}',
  headers: [],
  params: [],
  body: null,
  auth: { credential_id: 'cred-1', field: 'key', scheme: 'bearer' },
  bearer: null,
  basic_auth: null,
  captures: [{ var: 'got', source: 'json', path: 'id' }],
};
const CTX: SendContext = {
  envVars: [['path', 'items']],
  inherited: null,
  defaults: { app: null, environment: null },
  proxy: null,
  guardPrivateHosts: false,
  cookieJarId: null,
};
const BORROWABLE = [{ id: 'cred-1', name: 'Key', credential_type: 'API_KEY', vault_name: 'Personal', fields: ['key'] }];
const EMPTY_SCRIPT: ScriptOutput = { checks: [], logs: [], varSets: [], request: null, error: null };

/** Runs a send and answers every event of it, commands and reports alike, in order. */
async function run(
  req: Partial<SavedRequest>,
  answer: (spec: Json) => Promise<HttpResponse>,
  script: Partial<ScriptOutput> = {},
  ctx: SendContext = CTX,
  extra: Partial<SendPorts> = {},
  previous: ResponseSummary | null = null,
) {
  const events: string[] = [];
  const ports: SendPorts = {
    run_script: async (phase) => (events.push(`script ${phase}`), { ...EMPTY_SCRIPT, ...script }),
    oauth_token: async (_spec, guard) => (
      events.push(guard ? 'token guarded' : 'token'), { from_cache: false, expires_in: 60, token_endpoint_status: 200 }
    ),
    send: async (spec) => (events.push('send'), answer(spec)),
    save_response: async () => void events.push('save'),
    save_request_log: async () => void events.push('save log'),
    new_id: () => 'id-1',
    ...extra,
  };
  const report: SendReport = {
    stage: (s) => events.push(`stage ${s}`),
    log: (kind, tag, message, extras) => events.push(`log ${kind} ${tag} ${message}${extras?.strong ? ` [${extras.strong}]` : ''}`),
    error: (t) => t !== null && events.push(`error ${t}`),
    streaming: () => undefined,
    request: () => undefined,
    response: (r, findings) => events.push(`response ${r.status} with ${findings.length} findings`),
    sent: (e) => events.push(`sent ${e.status}`),
    captured: (pairs) => events.push(`captured ${JSON.stringify(pairs)}`),
    checks: (c) => events.push(`checks ${c.length}`),
  };
  const state = load_editor({ ...REQ, ...req }, null);
  const outcome = await send_request({ state, ctx, borrowable: BORROWABLE, previous, options: PLAIN_SEND }, ports, report);
  return { events, outcome };
}

const ok = (status = 200): Promise<HttpResponse> => Promise.resolve({ status, headers: [], body: '{"id":"7"}', duration_ms: 5 });

describe('send_request', () => {
  it('asks the token of a request that guards private hosts under the same guard', async () => {
    const oauth2 = { token_url: 'https://t/token', client_id: 'id', client_secret: { credential_id: 'cred-1', field: 'key' } };
    for (const guard of [true, false]) {
      const { events } = await run({ auth: null, oauth2 } as Partial<SavedRequest>, () => ok(), {}, { ...CTX, guardPrivateHosts: guard });
      expect(events.filter((e) => e.startsWith('token'))).toEqual([guard ? 'token guarded' : 'token']);
    }
  });

  it('writes the vault credential’s audit entry only after the send answered', async () => {
    const { events, outcome } = await run({}, () => ok());
    expect(events).toEqual([
      'stage build',
      'stage borrow',
      'stage dispatch',
      'send',
      'stage audit',
      'log borrow BORROW · audited · CREDENTIAL_RESOLVED [Personal/key]',
      'response 200 with 0 findings',
      'sent 200',
      'log request GET 5 ms · https://api.example/items',
      'captured [["got","7"]]',
    ]);
    expect(outcome.borrowLabel).toBe('Personal/key');
  });

  it('writes a failure entry in place of the audit entry when the send fails', async () => {
    const { events } = await run({}, () => Promise.reject('http error: connection refused'));
    expect(events.slice(3)).toEqual([
      'send',
      'log error BORROW · send failed · release not confirmed [Personal/key]',
      'error http error: connection refused',
      'log error GET http error: connection refused',
      'stage audit',
    ]);
  });

  it('writes the egress proxy password’s audit entry beside the credential’s, and a failure entry when the send fails', async () => {
    const proxy = { mode: 'custom', url: 'http://proxy:3128', username: 'u', credential_id: 'cred-9', field: '' };
    const ctx = { ...CTX, proxy } as unknown as SendContext;
    const sent = await run({}, () => ok(), {}, ctx);
    expect(sent.events.filter((e) => e.startsWith('log borrow'))).toEqual([
      'log borrow BORROW · audited · CREDENTIAL_RESOLVED [Personal/key]',
      'log borrow BORROW · egress proxy · audited · CREDENTIAL_RESOLVED [vault://cred-9#password]',
    ]);
    const failed = await run({ auth: null }, () => Promise.reject('http error: proxy refused'), {}, ctx);
    expect(failed.events.filter((e) => e.includes('BORROW'))).toEqual([
      'log error BORROW · egress proxy · send failed · release not confirmed [vault://cred-9#password]',
    ]);
  });

  it('says in a borrow’s entry that its value was too short or common to hide in the answer', async () => {
    const proxy = { mode: 'custom', url: 'http://proxy:3128', credential_id: 'cred-9', field: 'pw' };
    const ctx = { ...CTX, proxy, envVars: [['path', 'items'], ['tok', 'vault://Personal/cred-1#key']] } as unknown as SendContext;
    const answer = (): Promise<HttpResponse> =>
      Promise.resolve({ status: 200, headers: [], body: '{}', duration_ms: 5, unhidden_values: ['credential', 'proxy password'] });
    const { events } = await run({ url: 'https://api.example/{{path}}?t={{tok}}' }, answer, {}, ctx);
    expect(events.filter((e) => e.startsWith('log borrow'))).toEqual([
      'log borrow BORROW · audited · CREDENTIAL_RESOLVED · too short or common to hide in the answer [Personal/key]',
      'log borrow BORROW · audited · CREDENTIAL_RESOLVED [{{tok}}]',
      'log borrow BORROW · egress proxy · audited · CREDENTIAL_RESOLVED · too short or common to hide in the answer [vault://cred-9#pw]',
    ]);
  });

  it('refuses an unresolved request after the pre-request script and calls nothing more', async () => {
    const { events } = await run({ url: 'https://api.example/{{nope}}', prerequest_script: 'vaviz.log(1)' }, () => ok(), { logs: ['1'] });
    expect(events).toEqual([
      'stage build',
      'script pre',
      'log request SCRIPT 1',
      'error Unresolved variable: {{nope}}. Select an environment that defines it, or add it in the Environment section.',
      'log error GET unresolved {{nope}}',
      'stage idle',
    ]);
  });

  it('records a failed pre-request script before the send goes out, an empty error text included', async () => {
    for (const error of ['InternalError: the script’s output could not be read: InternalError: memory limit exceeded', '']) {
      const { events } = await run({ prerequest_script: 's', test_script: 't' }, () => ok(), { error, request: null });
      const failure = events.indexOf(`log error SCRIPT pre-request: ${error}`);
      expect(failure, JSON.stringify(error)).toBeGreaterThan(-1);
      expect(failure).toBeLessThan(events.indexOf('send'));
      expect(events).toContain(`log error SCRIPT test: ${error}`);
    }
  });

  it('lets a pre-request variable set resolve this send, an empty value included', async () => {
    let url = '';
    await run({ url: 'https://api.example/{{path}}x', prerequest_script: 's' }, (spec) => ((url = (spec as { url: string }).url), ok()), {
      varSets: [{ scope: 'env', key: 'path', value: '' }],
    });
    expect(url).toBe('https://api.example/x');
  });

  it('applies no captures to a 404 but still runs the test script', async () => {
    const { events, outcome } = await run({ test_script: 't' }, () => ok(404), {
      checks: [
        { name: 'a', passed: true },
        { name: 'b', passed: false, error: 'no' },
      ],
    });
    expect(events.filter((e) => e.startsWith('captured'))).toEqual([]);
    expect(events.slice(-4)).toEqual(['script test', 'log error CHECK 1/2 passed', 'log error CHECK b: no', 'checks 2']);
    expect(outcome.borrowLabel).toBeNull();
  });

  it('reports the leaked secrets of a response', async () => {
    const body = '{"k":"ghp_abcdefghijklmnopqrstuvwxyz0123456789"}';
    const { events, outcome } = await run({ auth: null, captures: [] }, () => Promise.resolve({ status: 200, headers: [], body, duration_ms: 1 }));
    expect(outcome.findings.map((f) => f.label)).toEqual(['GitHub token']);
    expect(events[events.length - 1]).toBe('log error SECRET 1 un-vaulted secret in the response — GitHub token');
  });

  it('reports a body worked on off the page as it reports one worked on here, shown only with its findings', async () => {
    const body = '{"id":"9","k":"ghp_abcdefghijklmnopqrstuvwxyz0123456789"}';
    const answer = () => Promise.resolve({ status: 200, headers: [['X-Key', 'AKIA' + 'IOSFODNN7EXAMPLE'] as [string, string]], body, duration_ms: 1 });
    const previous = { status: 200, durationMs: 3, body: '{"id":"8"}' };
    const here = await run({ test_script: 't' }, answer, {}, CTX, {}, previous);
    const there = await run({ test_script: 't' }, answer, {}, CTX, { examine: examine_later }, previous);
    expect(there).toEqual(here);
    expect(here.events.filter((e) => /^(response|log error SECRET|captured|script test)/.test(e))).toEqual([
      'response 200 with 2 findings',
      'log error SECRET 2 un-vaulted secrets in the response — AWS access key, GitHub token',
      'captured [["got","9"]]',
      'script test',
    ]);
    expect(here.outcome.diff?.changed.map((c) => c.path)).toEqual(['id']);
  });
});
