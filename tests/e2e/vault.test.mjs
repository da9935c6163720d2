// The vault, sync and team commands through the headless driver against the
// standalone fake Quillmarn server and the real keyring: each command once,
// with the exact answer and what the server received.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { openDriver, withFakeServer } from './harness.mjs';

const SIGNED_OUT = 'session_expired: you are not signed in to Plorvex';
const SERVER_PATHS = /^\/(vault|vaviz|teams)/;

describe('vault, sync and team commands through qm-vaviz-call', () => {
  const suite = withFakeServer();

  const lastRequest = async () => (await suite.fake.requests()).at(-1);

  it('sends nothing without a session', async () => {
    const driver = openDriver(suite.env);
    const calls = [
      ['vaviz_list_vaults', {}],
      ['vaviz_list_borrowable', {}],
      ['vaviz_create_credential', { vaultId: 'v-1', name: 'n', value: 'v' }],
      ['vaviz_sync_pull', {}],
      ['vaviz_sync_push', { clientId: 'c', kind: 'collection', name: 'n', doc: null }],
      ['vaviz_sync_delete', { clientId: 'c', kind: 'collection' }],
      ['vaviz_teams', {}],
      ['vaviz_grants', { clientId: 'c' }],
      ['vaviz_share', { clientId: 'c', teamId: 't-1', role: 'VIEWER' }],
      ['vaviz_unshare', { clientId: 'c', teamId: 't-1' }],
    ];
    for (const [cmd, args] of calls) assert.equal((await driver.call(cmd, args)).err, SIGNED_OUT, cmd);
    await driver.close();
    assert.deepEqual((await suite.fake.requests()).filter((r) => SERVER_PATHS.test(r.path)), []);
  });

  it('answers each command as the server says', async () => {
    const driver = openDriver(suite.env);
    assert.equal((await driver.call('vaviz_login', { email: 'ada@example.com', password: 'correct horse battery' })).ok.status, 'ok');

    assert.deepEqual((await driver.call('parse_vault_ref', { input: 'vault://acme/cred-1#key' })).ok,
      { org: 'acme', credential_id: 'cred-1', field: 'key' });
    assert.equal((await driver.call('parse_vault_ref', { input: 'vault://acme#key' })).err,
      'invalid vault ref: missing org/credentialId');

    assert.deepEqual((await driver.call('vaviz_list_vaults')).ok, [
      { id: 'v-1', name: 'Personal', vault_type: 'personal' },
      { id: 'v 2/é', name: 'Team vault', vault_type: null },
    ]);
    const created = (await driver.call('vaviz_create_credential', { vaultId: 'v 2/é', name: 'Stripe', value: 'sk_live_1' })).ok;
    assert.match(created, /^cred-\d+$/);
    const creation = await lastRequest();
    assert.equal(creation.target, '/vault/v%202%2F%C3%A9/credentials');
    assert.equal(creation.body, '{"credential_type":"API_KEY","name":"Stripe","value":"sk_live_1"}');
    assert.deepEqual((await driver.call('vaviz_list_borrowable')).ok, [
      { id: 'cred-1', name: 'Billing key', credential_type: 'API_KEY', vault_name: 'Personal', fields: ['key'] },
      { id: created, name: 'Stripe', credential_type: 'API_KEY', vault_name: 'Team vault', fields: ['value'] },
    ]);

    const push = { clientId: 'a b/é', kind: 'collection', name: 'Billing', folder: 'w1', doc: { b: { d: 1, c: 2 }, a: [] } };
    assert.deepEqual((await driver.call('vaviz_sync_push', push)).ok, { status: 'ok', version: 1 });
    const pushed = await lastRequest();
    assert.equal(`${pushed.method} ${pushed.target}`, 'PUT /vaviz/documents/a%20b%2F%C3%A9');
    assert.equal(pushed.body, '{"doc":{"a":[],"b":{"c":2,"d":1}},"folder":"w1","kind":"collection","name":"Billing"}');
    const conflict = (await driver.call('vaviz_sync_push', { ...push, baseVersion: 0 })).ok;
    assert.equal(conflict.status, 'conflict');
    assert.deepEqual(Object.keys(conflict), ['status', 'current']);
    assert.deepEqual(conflict.current, {
      id: conflict.current.id, kind: 'collection', client_id: 'a b/é', name: 'Billing', folder: 'w1',
      doc: { a: [], b: { c: 2, d: 1 } }, version: 1, updated_at: '2026-05-01T12:00:01Z', shared: false, role: null,
    });
    assert.deepEqual((await driver.call('vaviz_sync_pull')).ok, [conflict.current]);
    const refused = (await driver.call('vaviz_sync_push', { clientId: 'e1', kind: 'environment', name: 'Prod', doc: { token: 'abc' } })).err;
    assert.ok(refused.startsWith('http error: sync push returned 422 Unprocessable Entity \u2014 {"error":"not_refs_only","findings":['), refused);

    assert.deepEqual((await driver.call('vaviz_teams')).ok, [
      { id: 't-1', name: 'Platform', role: 'ADMIN' },
      { id: 't 2/é', name: 'Ops', role: null },
    ]);
    const grant = (await driver.call('vaviz_share', { clientId: 'a b/é', teamId: 't 2/é', role: 'VIEWER' })).ok;
    assert.deepEqual(grant, { id: grant.id, team_id: 't 2/é', team_name: 'Ops', role: 'VIEWER', expires_at: null });
    assert.equal((await lastRequest()).body, '{"role":"VIEWER","team_id":"t 2/é"}');
    assert.deepEqual((await driver.call('vaviz_grants', { clientId: 'a b/é' })).ok, [grant]);
    assert.equal((await driver.call('vaviz_unshare', { clientId: 'a b/é', teamId: 't 2/é' })).ok, null);
    assert.equal((await lastRequest()).target, '/vaviz/documents/a%20b%2F%C3%A9/grants/t%202%2F%C3%A9');
    assert.equal((await driver.call('vaviz_sync_delete', { clientId: 'a b/é', kind: 'collection' })).ok, null);
    assert.equal((await lastRequest()).target, '/vaviz/documents/a%20b%2F%C3%A9?kind=collection');
    assert.equal((await driver.call('vaviz_sync_delete', { clientId: 'a b/é', kind: 'collection' })).err,
      'http error: sync delete returned 404 Not Found');

    // The server's refusals: a second factor owed, an expired token, a reply that does not read.
    await suite.fake.setUser({ step_up_required: true });
    assert.equal((await driver.call('vaviz_create_credential', { vaultId: 'v-1', name: 'n', value: 'v' })).err,
      'step_up_required: verify a second factor before saving a credential');
    await suite.fake.route({ method: 'GET', path: '/vaviz/documents', status: 401, body: { error: 'step_up_required' } });
    assert.equal((await driver.call('vaviz_sync_pull')).err,
      'session_expired: your Plorvex session expired while syncing from your vault');
    await suite.fake.route({ method: 'GET', path: '/teams', status: 200, body: { teams: [{ id: 't', name: null }] } });
    assert.equal((await driver.call('vaviz_teams')).err, 'http error: error decoding response body');
    await suite.fake.route({ method: 'GET', path: '/vault', status: 403, body: { error: 'forbidden' } });
    assert.equal((await driver.call('vaviz_list_vaults')).err, 'http error: vault list failed (403 Forbidden)');
    await driver.close();
  });
});
