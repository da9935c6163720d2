import { describe, expect, it } from 'vitest';
import type { Json } from '../bridge';
import { new_request, type Collection, type SavedRequest } from '../workspace/document';
import { borrow_lines, logging_borrows } from './run_borrows';
import { run_collection } from './run_engine';
import { flow_request_spec, run_flow } from './flows';
import type { LogLine } from './run_orchestration';

const req = (id: string, extra: Partial<SavedRequest> = {}): SavedRequest => ({ ...new_request(), id, name: id, url: `http://t/${id}`, ...extra });
const vault = { credential_id: 'cred-api', field: 'token', scheme: 'bearer' };
const shown = (lines: LogLine[]) => lines.map((l) => `${l.kind} ${l.tag} ${l.extras.strong} ${l.message}`);

describe('what a run borrows', () => {
  it.each([
    ['nothing for a request without vault secrets', {}, []],
    ['the vault credential', { auth: vault }, ['borrow BORROW vault://cred-api#token · audited · CREDENTIAL_RESOLVED']],
    ['no vault credential beside a token request, which borrows through the token cache', { auth: vault, oauth2: { token_url: 'x' } }, []],
    ['no vault credential beside an authorization-code token', { auth: vault, authcode: { auth_url: 'a' } }, []],
    ['a vault credential without an id: nothing', { auth: { ...vault, credential_id: '' } }, []],
    ['the client certificate', { mtls: { credential_id: 'cert-1' } }, ['borrow BORROW cert-1 · client certificate + key · audited']],
    [
      'the credential, the certificate, then every secret variable, in that order',
      {
        secret_vars: [{ name: 'k1', credential_id: 'a', field: 'v' }, { name: 'k2', credential_id: 'a', field: 'v' }],
        mtls: { credential_id: 'cert-1' },
        auth: vault,
      },
      [
        'borrow BORROW vault://cred-api#token · audited · CREDENTIAL_RESOLVED',
        'borrow BORROW cert-1 · client certificate + key · audited',
        'borrow BORROW {{k1}} · audited · CREDENTIAL_RESOLVED',
        'borrow BORROW {{k2}} · audited · CREDENTIAL_RESOLVED',
      ],
    ],
    ['odd shapes borrow nothing', { auth: 'x', mtls: [1], secret_vars: [null, 'k', { name: 7 }] }, []],
  ])('%s', (_, spec, lines) => {
    expect(shown(borrow_lines(spec as Json))).toEqual(lines);
  });

  it('logs before the send is dispatched, so a send that fails after borrowing keeps its entries', async () => {
    const log: LogLine[] = [];
    const spec = { auth: vault, secret_vars: [{ name: 'k', credential_id: 'a', field: 'v' }] } as Json;
    const logged_at_dispatch: number[] = [];
    const answered = logging_borrows(async () => (logged_at_dispatch.push(log.length), { status: 500 }), (l) => log.push(l));
    const failing = logging_borrows(async () => (logged_at_dispatch.push(log.length), Promise.reject(new Error('down'))), (l) => log.push(l));
    await answered(spec);
    await expect(failing(spec)).rejects.toThrow('down');
    expect(logged_at_dispatch).toEqual([2, 4]);
    expect(shown(log.slice(2))).toEqual(['borrow BORROW vault://cred-api#token · audited · CREDENTIAL_RESOLVED', 'borrow BORROW {{k}} · audited · CREDENTIAL_RESOLVED']);
  });

  it('gives a collection run one entry per borrowed secret of every request, before its result', async () => {
    const c: Collection = {
      id: 'c',
      name: 'API',
      requests: [req('a', { auth: vault }), req('b', { url: 'http://t/{{key}}' }), req('plain')],
      folders: [{ id: 'f', name: 'F', requests: [req('c', { auth: vault, url: 'http://t/{{key}}' })] }],
    };
    const order: string[] = [];
    const send = logging_borrows(async () => ({ status: 200, headers: [], body: '' }), (l) => order.push(l.extras.strong ?? ''));
    const report = await run_collection(c, send, {
      globals: [],
      envVars: [['key', 'vault://org/cred-key#value']],
      environmentId: null,
      data: [[], []],
      cancelled: () => false,
      defaults: { app: null, environment: null },
      onProgress: (r) => order.push(`result ${r.name}`),
    });
    expect(report.passed).toBe(8);
    const once = ['vault://cred-api#token', 'result a', '{{key}}', 'result b', 'result plain', 'vault://cred-api#token', '{{key}}', 'result c'];
    expect(order).toEqual([...once, ...once]);
  });

  it('gives a flow one entry per borrowed secret of each step it sends', async () => {
    const c: Collection = { id: 'c', name: 'API', requests: [req('a', { auth: vault, url: 'http://t/{{key}}' }), req('b')] };
    const flow = { id: 'fl', name: 'Flow', steps: [{ id: 's1', collection_id: 'c', request_id: 'a' }, { id: 's2', collection_id: 'c', request_id: 'b' }] };
    const log: LogLine[] = [];
    const send = logging_borrows(async () => ({ status: 200, headers: [], body: '' }), (l) => log.push(l));
    await run_flow({ flow, collections: [c], globals: [], envVars: [['key', 'vault://org/cred-key#value']] }, send, () => {});
    expect(log.map((l) => l.extras.strong)).toEqual(['vault://cred-api#token', '{{key}}']);
    expect(borrow_lines(flow_request_spec({ req: c.requests[1], collection: c }, []) as Json)).toEqual([]);
  });
});
