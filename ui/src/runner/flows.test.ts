import { describe, expect, it } from 'vitest';
import type { Json } from '../bridge';
import { new_request, type Collection, type SavedRequest } from '../workspace/document';
import { flow_edges, flow_needs, flow_nodes, flow_request_spec, needs_warning, run_flow, unresolved_needs, type Flow, type StepStatus } from './flows';

const req = (id: string, url: string, produces: string[] = [], extra: Partial<SavedRequest> = {}): SavedRequest => ({
  ...new_request(),
  id,
  name: id,
  url,
  captures: produces.map((v) => ({ var: v, source: 'json', path: v })),
  ...extra,
});

const flow = (...ids: string[]): Flow => ({ id: 'f', name: 'Flow 1', steps: ids.map((request_id, i) => ({ id: `s${i}`, collection_id: 'c', request_id })) });

describe('the flow graph', () => {
  const collections: Collection[] = [
    {
      id: 'c',
      name: 'C',
      requests: [req('a', 'http://t/{{late}}/{{base}}', ['tok']), req('b', 'http://t/{{$guid}}', ['tok'])],
      folders: [{ id: 'f', name: 'F', requests: [req('c3', 'http://t/{{tok}}', ['late'], { headers: [['X-{{h}}', '{{tok}}']] })] }],
    },
  ];

  it('hands a name from its nearest earlier producer and lists needs, a later producer counting as none', () => {
    const nodes = flow_nodes(flow('a', 'b', 'c3'), collections);
    expect(nodes.map((n) => n.consumes)).toEqual([['late', 'base'], [], ['tok', 'h']]);
    expect(flow_edges(nodes)).toEqual([{ from: 1, to: 2, names: ['tok'] }]);
    expect(flow_needs(nodes)).toEqual(['late', 'base', 'h']);
  });

  it('keeps a missing step in its place with nothing consumed or produced', () => {
    const nodes = flow_nodes(flow('a', 'gone', 'c3'), collections);
    expect(nodes[1]).toEqual({ found: null, produces: [], consumes: [] });
    expect(flow_edges(nodes)).toEqual([{ from: 0, to: 2, names: ['tok'] }]);
  });

  it.each([
    [1, false, '— 1 unresolved. Select an environment, or the flow will fail.'],
    [1, true, '— 1 unresolved. Pick an environment that defines it, or the flow will fail.'],
    [2, true, '— 2 unresolved. Pick an environment that defines them, or the flow will fail.'],
  ])('the warning for %i unresolved needs (environment with variables: %s)', (n, env, text) => expect(needs_warning(n, env)).toBe(text));

  it('counts a blank value as unresolved', () => {
    expect(unresolved_needs(['a', 'b', 'c'], [['a', 'x']], [['b', '  ']])).toEqual(['b', 'c']);
  });

  it('adds the bearer over an existing Authorization header and sends no Content-Type default', () => {
    const r = req('p', 'http://t/p', [], { method: 'POST', body: '{"a":"{{v}}"}', bearer: '{{v}}', headers: [['Authorization', 'x'], [' ', 'dropped']] });
    const spec = flow_request_spec({ req: r, collection: { id: 'c', name: 'C', requests: [], shared: true } }, [['v', '1']]);
    expect(spec).toEqual({ method: 'POST', url: 'http://t/p', headers: [['Authorization', 'x'], ['Authorization', 'Bearer 1']], body: '{"a":"1"}', auth: null, secret_vars: [], guard_private_hosts: true });
  });

  it('writes a vault-held bearer without blanks and borrows only the secrets the request names', () => {
    const r = req('p', 'http://t/p?k={{ key }}', [], { bearer: '{{ tok }}' });
    const vars: [string, string][] = [['tok', 'vault://acme/c1#token'], ['key', 'vault://acme/c2#key'], ['spare', 'vault://acme/c9#x']];
    const spec = flow_request_spec({ req: r, collection: { id: 'c', name: 'C', requests: [] } }, vars);
    expect(spec.url).toBe('http://t/p?k={{key}}');
    expect(spec.headers).toEqual([['Authorization', 'Bearer {{tok}}']]);
    expect((spec.secret_vars as { name: string }[]).map((v) => v.name).sort()).toEqual(['key', 'tok']);
  });
});

describe('running a flow', () => {
  const collections: Collection[] = [
    { id: 'c', name: 'C', requests: [req('login', 'http://t/login', ['tok']), req('me', 'http://t/me/{{tok}}'), req('redir', 'http://t/redir'), req('deny', 'http://t/deny')] },
  ];
  const statuses: Record<string, number> = { login: 200, me: 200, redir: 302, deny: 401 };

  async function run(f: Flow, send?: (spec: Json) => Promise<Json>) {
    const sent: string[] = [];
    const states: StepStatus[] = [];
    const fallback = async (spec: Json) => {
      const url = String((spec as { url: string }).url);
      sent.push(url);
      const name = url.split('/')[3];
      return { status: statuses[name], headers: [], body: JSON.stringify({ tok: 'T' }) };
    };
    await run_flow({ flow: f, collections, globals: [], envVars: [] }, send ?? fallback, (i, s) => (states[i] = s));
    return { sent, states };
  }

  it('hands captures on, passes a 302 and stops at a 401', async () => {
    const { sent, states } = await run(flow('login', 'me', 'redir', 'deny', 'me'));
    expect(sent).toEqual(['http://t/login', 'http://t/me/T', 'http://t/redir', 'http://t/deny']);
    expect(states.map((s) => s.state)).toEqual(['pass', 'pass', 'pass', 'fail']);
    expect(states[3].message).toBe('HTTP 401 — flow stopped here');
  });

  it('stops at a missing step', async () => {
    const { sent, states } = await run(flow('gone', 'login'));
    expect(sent).toEqual([]);
    expect(states).toEqual([{ state: 'fail', message: 'request not found — it may have been deleted or moved' }]);
  });

  it.each([
    ['Error: http error: refused', 'http error: refused'],
    ['Error: ', 'request failed'],
  ])('a failed send %j reads %j', async (thrown, message) => {
    const { states } = await run(flow('login'), async () => {
      throw thrown;
    });
    expect(states[0]).toEqual({ state: 'fail', message });
  });
});
