// The headless driver and the start decision of the real binary.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ADA, appBinary, callDriver, carelessRequest, freshDataHome, PROCESS_LIMIT_MS, runDriver, startCarelessServer, startFakeServer } from './harness.mjs';

function drive(lines, env = {}) {
  const run = callDriver(lines, env);
  assert.equal(run.status, 0, run.err);
  return { out: run.lines.map((l) => JSON.parse(l)), err: run.err };
}

describe('qm-vaviz-call', () => {
  it('answers each line, ids defaulting to the line number', () => {
    const { out } = drive([
      { cmd: 'Vaviz_status', args: {} },
      { id: 'p', cmd: 'parse_vault_ref', args: { input: 'vault://o/c#f' } },
      { id: 7, cmd: 'parse_vault_ref', args: { input: 'vault://o/c' } },
      'not json',
      { cmd: 'vaviz_status' },
    ]);
    assert.deepEqual(out.slice(0, 4), [
      { id: 1, err: 'command Vaviz_status not found' },
      { id: 'p', ok: { org: 'o', credential_id: 'c', field: 'f' } },
      { id: 7, err: 'invalid vault ref: missing #field' },
      { id: 4, err: 'line 4 is not a JSON object' },
    ]);
    assert.equal(out[4].id, 5);
    assert.deepEqual(Object.keys(out[4].ok), ['name', 'version', 'enabled', 'signed_in_as', 'api_base', 'api_base_locked']);
  });

  it('reports the server base fixed by the environment', () => {
    const { out } = drive([{ cmd: 'vaviz_status' }], { VAVIZ_VAULT_API_BASE: ' vault.corp.example/ ' });
    assert.equal(out[0].ok.api_base, 'https://vault.corp.example');
    assert.equal(out[0].ok.api_base_locked, true);
  });

  it('refuses to install updates and names the compiled feed', () => {
    const { out } = drive([{ cmd: 'install_update' }, { cmd: 'read_update_manifest' }]);
    const byId = Object.fromEntries(out.map((o) => [o.id, o]));
    assert.equal(byId[1].err,
      'This build cannot install updates in place: it was produced without updater signing material. ' +
        'Download the new version from the release page and reinstall.');
    assert.match(byId[2].err, /^Could not reach the update feed at https:\/\/\S+\/latest\.json: /);
  });

  it('removes at start the temporary files that a killed save left in the data directory', () => {
    const home = freshDataHome();
    const dir = path.join(home, 'com.quillmarn.PlorvexApi');
    mkdirSync(dir, { recursive: true });
    writeFileSync(path.join(dir, '.vaviz-store.enc.k1LLed'), 'half a workspace');
    writeFileSync(path.join(dir, 'vaviz-settings.json'), '{}');
    drive([{ cmd: 'vaviz_status' }], { XDG_DATA_HOME: home });
    assert.deepEqual(readdirSync(dir), ['vaviz-settings.json']);
  });

  it('drops a delivered deep link when no sign-in is under way', () => {
    const { out, err } = drive([{ deliver: 'plorvex-api://sso/callback#error=access_denied' }]);
    assert.deepEqual(out, []);
    assert.doesNotMatch(err, /access_denied/);
  });
});

describe('qm-vaviz-call and outside text', () => {
  it('answers lines nested 100,000 deep with an error and goes on answering', () => {
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const nested = (n) => '['.repeat(n) + ']'.repeat(n);
    const { out } = drive([
      `{"id":1,"cmd":"vaviz_status","args":${deep}}`,
      `{"id":${deep},"cmd":"vaviz_status"}`,
      // The arguments themselves may nest 127 deep, not deeper.
      `{"id":3,"cmd":"parse_vault_ref","args":{"input":"vault://o/c#f","x":${nested(126)}}}`,
      `{"id":4,"cmd":"parse_vault_ref","args":{"input":"vault://o/c#f","x":${nested(127)}}}`,
      { id: 5, cmd: 'parse_vault_ref', args: { input: 'vault://o/c#f' } },
    ]);
    const ref = { org: 'o', credential_id: 'c', field: 'f' };
    assert.deepEqual(out, [
      { id: 1, err: 'line 1: recursion limit exceeded' },
      { id: 2, err: 'line 2: recursion limit exceeded' },
      { id: 3, ok: ref },
      { id: 4, err: 'line 4: recursion limit exceeded' },
      { id: 5, ok: ref },
    ]);
  });

  describe('a server that sends bytes that are not UTF-8', () => {
    let fake;
    let careless;
    let env;
    before(async () => {
      fake = await startFakeServer();
      careless = await startCarelessServer();
      env = { XDG_DATA_HOME: freshDataHome(), VAVIZ_VAULT_API_BASE: fake.base };
      const signIn = await runDriver([{ cmd: 'vaviz_login', args: ADA }], env);
      assert.equal(JSON.parse(signIn.lines[0]).ok?.status, 'ok', signIn.lines[0]);
    });
    after(() => {
      fake?.stop();
      careless?.stop();
    });

    it('answers in UTF-8 only: an error for a guarded redirect, the response with a header name that was not', async () => {
      const send = (id, path, guarded) => ({ id, cmd: 'vaviz_send', args: { request: carelessRequest(careless, path, guarded) } });
      const run = await runDriver([send(1, '/redirect', true), send(2, '/header', false)], env);
      assert.equal(run.status, 0, run.err);
      assert.ok(isUtf8(run.bytes), `the driver wrote bytes that are not UTF-8: ${run.bytes.toString('hex')}`);
      const byId = Object.fromEntries(run.lines.map((l) => JSON.parse(l)).map((o) => [o.id, o]));
      assert.equal(typeof byId[1].err, 'string', JSON.stringify(byId[1]));
      assert.equal(byId[2].ok?.status, 200, JSON.stringify(byId[2]));
      assert.equal(byId[2].ok.body, 'ok');
    });
  });
});

function isUtf8(bytes) {
  try {
    new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    return true;
  } catch {
    return false;
  }
}

describe('qm-vaviz start decision', () => {
  for (const value of [' Off ', 'FALSE', '0', 'no\n']) {
    it(`declines with VAVIZ_ENABLED=${JSON.stringify(value)}`, () => {
      const run = spawnSync(appBinary, [], { env: { ...process.env, VAVIZ_ENABLED: value, DISPLAY: '' }, timeout: PROCESS_LIMIT_MS });
      assert.equal(run.status, 0);
      assert.equal(run.stderr.toString(), 'qm-vaviz is disabled (VAVIZ_ENABLED=false). Exiting.\n');
      assert.equal(run.stdout.toString(), '');
    });
  }

  it('prints the compiled build-target line even when the environment picks a base', () => {
    const run = spawnSync(appBinary, [], {
      env: { ...process.env, VAVIZ_VAULT_API_BASE: 'https://other.example', DISPLAY: '' },
      timeout: PROCESS_LIMIT_MS,
    });
    const first = run.stderr.toString().split('\n')[0];
    assert.match(first, /^qm-vaviz build target: api=https:\/\/\S+ feed=https:\/\/\S+ channel=latest$/);
    assert.doesNotMatch(first, /other\.example/);
  });
});
