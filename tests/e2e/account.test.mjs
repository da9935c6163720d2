// Sign-in through the headless driver against the standalone fake Quillmarn
// server and the real keyring: the session survives a restart, single sign-on
// and browser step-up complete through delivered deep links, and no secret
// reaches standard error or a file.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { driverBinary, freshDataHome, startFakeServer } from './harness.mjs';

const PASSWORD = 'correct horse battery';

// A driver process that takes one line at a time and hands back its answers.
function openDriver(env) {
  const child = spawn(driverBinary, ['--linger', '3000'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c.toString()));
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(JSON.parse(line));
    for (const w of waiters.splice(0)) w();
  });
  const waitFor = async (pick) => {
    for (;;) {
      const found = lines.find(pick);
      if (found) {
        lines.splice(lines.indexOf(found), 1);
        return found;
      }
      await new Promise((r) => waiters.push(r));
    }
  };
  let next = 0;
  return {
    async call(cmd, args = {}) {
      const id = ++next;
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      return waitFor((l) => l.id === id);
    },
    deliver(url) {
      child.stdin.write(JSON.stringify({ deliver: url }) + '\n');
    },
    event: (name) => waitFor((l) => l.event === name),
    async close() {
      child.stdin.end();
      await new Promise((r) => child.on('exit', r));
      return stderr;
    },
  };
}

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true })
    .map((f) => path.join(dir, f))
    .filter((f) => statSync(f).isFile());
}

describe('account commands through qm-vaviz-call', () => {
  let fake;
  let env;
  before(async () => {
    fake = await startFakeServer();
    env = { XDG_DATA_HOME: freshDataHome(), VAVIZ_VAULT_API_BASE: fake.base };
  });
  after(() => fake?.stop());

  it('signs in, stays signed in across a restart, and signs out', async () => {
    const first = openDriver(env);
    assert.deepEqual((await first.call('vaviz_login', { email: 'ada@example.com', password: 'wrong' })).err,
      'http error: Invalid email or password.');
    assert.deepEqual((await first.call('vaviz_login', { email: 'ada@example.com', password: PASSWORD })).ok,
      { status: 'ok', email: 'ada@example.com', mfa_token: null, mfa_methods: null });
    const stderrFirst = await first.close();

    const second = openDriver(env);
    assert.equal((await second.call('vaviz_status')).ok.signed_in_as, 'ada@example.com');
    assert.equal((await second.call('vaviz_user_theme')).ok, 'midnight');
    const token = (await fake.control('requests')).find((r) => r.path === '/auth/me').authorization.slice(7);
    assert.equal((await second.call('vaviz_logout')).ok, null);
    assert.equal((await second.call('vaviz_status')).ok.signed_in_as, null);
    const stderrSecond = await second.close();

    for (const text of [stderrFirst, stderrSecond, ...filesUnder(env.XDG_DATA_HOME).map((f) => readFileSync(f, 'latin1'))]) {
      assert.equal(text.includes(PASSWORD), false);
      assert.equal(text.includes(token), false);
    }
  });

  it('completes single sign-on and browser step-up through delivered deep links', async () => {
    const driver = openDriver(env);
    const start = await driver.call('vaviz_sso_start', { provider: 'okta-main' });
    const challenge = new URL(start.ok).searchParams.get('native_challenge');
    assert.equal(challenge.length, 43);
    driver.deliver(await fake.visit(start.ok));
    assert.deepEqual((await driver.event('sso-result')).payload, { status: 'ok', email: 'ada@example.com', code: null });

    await fake.control('user', { step_up_required: true });
    assert.equal((await driver.call('vaviz_step_up_state')).ok, true);
    const verify = await driver.call('vaviz_step_up_browser_start');
    driver.deliver(await fake.visit(verify.ok));
    assert.deepEqual((await driver.event('stepup-result')).payload, { status: 'ok', code: null });
    assert.equal((await driver.call('vaviz_step_up_state')).ok, false);

    const exchanges = (await fake.control('requests')).filter((r) => r.path.endsWith('/exchange'));
    const stderr = await driver.close();
    for (const r of exchanges) assert.equal(stderr.includes(JSON.parse(r.body).verifier), false);
    spawnSync('true');
  });
});
