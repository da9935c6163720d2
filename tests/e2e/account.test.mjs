// Sign-in through the headless driver against the standalone fake Quillmarn
// server and the real keyring: the session survives a restart, single sign-on
// and browser step-up complete through delivered deep links, and no secret
// reaches standard error or a file.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { openDriver, withFakeServer } from './harness.mjs';

const PASSWORD = 'correct horse battery';

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true })
    .map((f) => path.join(dir, f))
    .filter((f) => statSync(f).isFile());
}

describe('account commands through qm-vaviz-call', () => {
  const suite = withFakeServer();

  it('signs in, stays signed in across a restart, and signs out', async () => {
    const first = openDriver(suite.env);
    assert.deepEqual((await first.call('vaviz_login', { email: 'ada@example.com', password: 'wrong' })).err,
      'http error: Invalid email or password.');
    assert.deepEqual((await first.call('vaviz_login', { email: 'ada@example.com', password: PASSWORD })).ok,
      { status: 'ok', email: 'ada@example.com', mfa_token: null, mfa_methods: null });
    const stderrFirst = await first.close();

    const second = openDriver(suite.env);
    assert.equal((await second.call('vaviz_status')).ok.signed_in_as, 'ada@example.com');
    assert.equal((await second.call('vaviz_user_theme')).ok, 'midnight');
    const token = (await suite.fake.control('requests')).find((r) => r.path === '/auth/me').authorization.slice(7);
    assert.equal((await second.call('vaviz_logout')).ok, null);
    assert.equal((await second.call('vaviz_status')).ok.signed_in_as, null);
    const stderrSecond = await second.close();

    for (const text of [stderrFirst, stderrSecond, ...filesUnder(suite.env.XDG_DATA_HOME).map((f) => readFileSync(f, 'latin1'))]) {
      assert.equal(text.includes(PASSWORD), false);
      assert.equal(text.includes(token), false);
    }
  });

  it('completes single sign-on and browser step-up through delivered deep links', async () => {
    const driver = openDriver(suite.env);
    const start = await driver.call('vaviz_sso_start', { provider: 'okta-main' });
    const challenge = new URL(start.ok).searchParams.get('native_challenge');
    assert.equal(challenge.length, 43);
    driver.deliver(await suite.fake.visit(start.ok));
    assert.deepEqual((await driver.event('sso-result')).payload, { status: 'ok', email: 'ada@example.com', code: null });

    await suite.fake.control('user', { step_up_required: true });
    assert.equal((await driver.call('vaviz_step_up_state')).ok, true);
    const verify = await driver.call('vaviz_step_up_browser_start');
    driver.deliver(await suite.fake.visit(verify.ok));
    assert.deepEqual((await driver.event('stepup-result')).payload, { status: 'ok', code: null });
    assert.equal((await driver.call('vaviz_step_up_state')).ok, false);

    const exchanges = (await suite.fake.control('requests')).filter((r) => r.path.endsWith('/exchange'));
    const stderr = await driver.close();
    for (const r of exchanges) assert.equal(stderr.includes(JSON.parse(r.body).verifier), false);
    spawnSync('true');
  });
});
