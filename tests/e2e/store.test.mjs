// The workspace and settings through the headless driver, against the real
// keyring of the test session.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createDecipheriv } from 'node:crypto';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { callDriver, freshDataHome } from './harness.mjs';

const APP_ID = 'com.quillmarn.PlorvexApi';

function drive(dataHome, lines, env = {}) {
  const run = callDriver(lines, { XDG_DATA_HOME: dataHome, ...env });
  assert.equal(run.status, 0, run.err);
  return run.lines.map((l) => JSON.parse(l));
}

function keyFromKeyring() {
  const lookup = spawnSync('secret-tool', ['lookup', 'service', APP_ID, 'username', 'store-key', 'target', 'default']);
  assert.equal(lookup.status, 0, lookup.stderr.toString());
  return Buffer.from(lookup.stdout.toString().trim(), 'hex');
}

function openSealed(bytes, key) {
  const decipher = createDecipheriv('aes-256-gcm', key, bytes.subarray(0, 12));
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  return Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString('utf8');
}

const doc = {
  workspaces: [{ id: 'w1', name: 'Team' }],
  collections: [
    {
      id: 'c1',
      name: 'Billing API',
      docs: { body: '# Billing', order: [3, 1] },
      folders: [{ id: 'f1', name: 'Invoices', basic_auth: 'kept as given', requests: [], folders: [] }],
      requests: [
        {
          id: 'r1',
          name: 'Create invoice',
          method: 'POST',
          url: 'https://billing.example/v1/invoices',
          headers: [['Content-Type', 'application/json']],
          body: '{"amount":12}',
          prerequest_script: 'pv.set("t", 1)',
          auth: { credential_id: 'k1', field: 'secret', scheme: 'aws-sigv4', region: 'eu-west-1', service: 'execute-api', access_key_id: 'AKIA' },
        },
      ],
    },
  ],
  environments: [{ id: 'e1', name: 'Prod', vars: [['host', 'billing.example']], meta: { color: 'red' } }],
  history: [{ id: 'h1', method: 'WS', url: 'wss://x', status: 101, duration_ms: 12, at: '2026-12-15T07:00:00Z' }],
  globals: [['g', 'v']],
};

describe('the workspace through qm-vaviz-call', () => {
  it('comes back identical after a restart and is sealed under the keyring key', () => {
    const home = freshDataHome();
    const [first] = drive(home, [{ cmd: 'store_load' }]);
    assert.deepEqual(first.ok, { collections: [], environments: [], history: [], globals: [] });

    const [saved, loadedNow] = drive(home, [{ cmd: 'store_save', args: { doc } }, { cmd: 'store_load' }]);
    assert.equal(saved.ok, null);
    const [loadedLater] = drive(home, [{ cmd: 'store_load' }]);
    assert.deepEqual(loadedLater.ok, loadedNow.ok);
    assert.equal(loadedLater.ok.collections[0].docs.body, '# Billing');
    assert.equal(loadedLater.ok.collections[0].requests[0].prerequest_script, 'pv.set("t", 1)');
    assert.equal(loadedLater.ok.collections[0].folders[0].basic_auth, 'kept as given');
    assert.equal(loadedLater.ok.collections[0].requests[0].auth.region, 'eu-west-1');
    assert.deepEqual(loadedLater.ok.workspaces, doc.workspaces);

    const file = path.join(home, APP_ID, 'vaviz-store.enc');
    const sealed = readFileSync(file);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    for (const plain of ['Billing API', 'Invoices', 'billing.example']) assert.equal(sealed.includes(plain), false);
    const opened = openSealed(sealed, keyFromKeyring());
    assert.equal(sealed.length, Buffer.byteLength(opened) + 28);
    assert.deepEqual(JSON.parse(opened), loadedLater.ok);
  });

  it('refuses a document that does not read, naming the fault', () => {
    const home = freshDataHome();
    const out = drive(home, [
      { cmd: 'store_save', args: { doc: { collections: [{ name: 'no id' }] } } },
      { cmd: 'store_save', args: { doc: { history: [{ id: 'h', method: 'GET', url: 'u', status: 70000, duration_ms: 1, at: '' }] } } },
      { cmd: 'store_save', args: {} },
    ]);
    assert.deepEqual(out.map((o) => o.err), [
      'invalid args `doc` for command `store_save`: missing field `id`',
      'invalid args `doc` for command `store_save`: invalid value: integer `70000`, expected u16',
      'invalid args `doc` for command `store_save`: command store_save missing required key doc',
    ]);
  });

  it('answers a store error, and leaves the file alone, when the keyring cannot be reached', () => {
    const home = freshDataHome();
    drive(home, [{ cmd: 'store_save', args: { doc } }]);
    const file = path.join(home, APP_ID, 'vaviz-store.enc');
    const before = readFileSync(file);
    const out = drive(home, [{ cmd: 'store_load' }, { cmd: 'store_save', args: { doc: {} } }], {
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus',
    });
    for (const answer of out) assert.match(answer.err ?? '', /^store error: /);
    assert.deepEqual(readFileSync(file), before);
  });
});

describe('the settings through qm-vaviz-call', () => {
  it('keeps the stored server base, drops unknown keys and reports the AI secret', () => {
    const home = freshDataHome();
    const dir = path.join(home, APP_ID);
    spawnSync('mkdir', ['-p', dir]);
    writeFileSync(path.join(dir, 'vaviz-settings.json'), JSON.stringify({ vault_api_base: 'https://vault.corp.example', bogus: 1 }));
    const out = drive(home, [
      { cmd: 'settings_save', args: { settings: { theme: 'midnight', ai_secret_set: true, request_defaults: { timeout_ms: 5000 } } } },
      { cmd: 'settings_load' },
    ]);
    assert.equal(out[0].ok, null);
    assert.equal(out[1].ok.theme, 'midnight');
    assert.equal(out[1].ok.vault_api_base, 'https://vault.corp.example');
    assert.equal(out[1].ok.ai_secret_set, false);
    assert.deepEqual(Object.keys(out[1].ok), [
      'theme', 'loader', 'quillmarn_url', 'vault_api_base', 'proxy', 'ai', 'request_defaults', 'ai_secret_set',
    ]);
    const text = readFileSync(path.join(dir, 'vaviz-settings.json'), 'utf8');
    assert.equal(text.includes('bogus'), false);
    assert.equal(text.includes('ai_secret_set'), false);
    assert.equal(text.endsWith('}'), true);

    const secret = spawnSync('secret-tool', ['store', '--label=t', 'service', APP_ID, 'username', 'ai-provider-secret', 'target', 'default'], { input: 'sk-test' });
    assert.equal(secret.status, 0);
    assert.equal(drive(home, [{ cmd: 'settings_load' }])[0].ok.ai_secret_set, true);
    spawnSync('secret-tool', ['clear', 'service', APP_ID, 'username', 'ai-provider-secret', 'target', 'default']);
  });

  it('re-applies the saved server base at start unless the environment fixed one', () => {
    const home = freshDataHome();
    const dir = path.join(home, APP_ID);
    spawnSync('mkdir', ['-p', dir]);
    writeFileSync(path.join(dir, 'vaviz-settings.json'), JSON.stringify({ vault_api_base: ' saved.example// ' }));
    assert.equal(drive(home, [{ cmd: 'vaviz_status' }])[0].ok.api_base, 'https://saved.example');
    const locked = drive(home, [{ cmd: 'vaviz_status' }], { VAVIZ_VAULT_API_BASE: 'https://env.example' })[0].ok;
    assert.equal(locked.api_base, 'https://env.example');
  });
});
