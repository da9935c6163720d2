// The sign-in screens against the fake Quillmarn server and the real keyring.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  ADA,
  appBinary,
  byText,
  domText,
  inPage,
  launchApp,
  PROCESS_LIMIT_MS,
  relaunch,
  saveScreenshot,
  seedWorkspace,
  startFakeServer,
  submitSignIn,
  textOf,
  typeInto,
  waitFor,
  waitGone,
} from './harness.mjs';

describe('the sign-in card', () => {
  let server;
  let app;
  before(async () => {
    server = await startFakeServer();
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  // A new window with no session: the keyring keeps the last test's session for this server.
  async function fresh(routes = []) {
    app = await relaunch(app, { VAVIZ_VAULT_API_BASE: server.base }, {
      signOut: true,
      meanwhile: async () => {
        await server.reset();
        for (const r of routes) await server.route(r);
      },
    });
    await waitFor(app.driver, '.signin-card');
    return app.driver;
  }

  it('shows itself with no session, with the server fixed by the environment', async () => {
    const driver = await fresh();
    assert.equal(await textOf(driver, '.signin-cardhead h2'), 'Sign in');
    assert.equal(await textOf(driver, '.sf-base'), server.base.replace('http://', ''));
    assert.equal(await textOf(driver, '.sf-locked'), 'set by your administrator');
    assert.equal((await driver.findElements(byText('button', 'Change'))).length, 0);
    await waitFor(driver, byText('button', 'Create account'));
    await saveScreenshot(driver, 'signin-card.png');
  });

  it('checks the fields in order before anything is sent', async () => {
    const driver = app.driver;
    await (await waitFor(driver, byText('button', 'Sign in'))).click();
    const errors = await driver.findElements({ css: '.field-err' });
    assert.deepEqual(await Promise.all(errors.map((e) => e.getText())), ['Enter your email.', 'Enter your password.']);
    assert.equal(await driver.executeScript('return document.activeElement.type'), 'email');
    await typeInto(driver, '.signin-card input[type=email]', 'ada@example');
    await (await waitFor(driver, byText('button', 'Sign in'))).click();
    assert.equal(await textOf(driver, '.field-err'), "That doesn't look like a valid email.");
    await saveScreenshot(driver, 'signin-validation.png');
    const sent = (await server.requests()).filter((r) => r.path.startsWith('/auth/login'));
    assert.deepEqual(sent, []);
  });

  it('goes from the email to the password with Tab, the Show toggle after it', async () => {
    const driver = await fresh();
    const email = await waitFor(driver, '.signin-card input[type=email]');
    await email.sendKeys(ADA.email);
    await driver.actions().sendKeys(Key.TAB).perform();
    await driver.actions().sendKeys('typed secret').perform();
    const password = await waitFor(driver, '.signin-card input[autocomplete=current-password]');
    assert.equal(await password.getAttribute('value'), 'typed secret');
    assert.equal(await password.getAttribute('type'), 'password');
    assert.equal(await textOf(driver, '.signin-card .field-toggle'), 'Show');
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await driver.executeScript('return document.activeElement.textContent'), 'Show');
  });

  it('says "Invalid email or password." for a wrong password', async () => {
    const driver = app.driver;
    await submitSignIn(driver, ADA.email, 'wrong horse');
    // The native side answers an http error; the card shows it less a leading "Error:".
    assert.equal(await textOf(driver, '.form-err'), 'http error: Invalid email or password.');
  });

  it('signs in with a password and shows the frame', async () => {
    const driver = app.driver;
    await submitSignIn(driver, `  ${ADA.email} `, ADA.password);
    await waitFor(driver, '.app .topbar');
    assert.equal(await textOf(driver, '.acct-email'), ADA.email);
    assert.equal(await textOf(driver, '.avatar'), 'ad');
    const login = (await server.requests()).find((r) => r.path === '/auth/login');
    assert.equal(JSON.parse(login.body).email, ADA.email, 'the native side trims what the form sent as typed');
    await waitFor(driver, '.firstrun');
    await saveScreenshot(driver, 'frame-first-run.png');
  });

  it('opens the workspace at each sign-in, again after signing out', async () => {
    const driver = await fresh();
    seedWorkspace(app.dataHome, { collections: [{ id: 'kept', name: 'Kept API', requests: [] }], environments: [], history: [], globals: [] });
    const kept = `//span[@class='cname' and normalize-space()='Kept API']`;
    await submitSignIn(driver, ADA.email, ADA.password);
    await waitFor(driver, By.xpath(kept));
    await (await waitFor(driver, byText('button', 'Sign out'))).click();
    await waitFor(driver, '.signin-card');
    await submitSignIn(driver, ADA.email, ADA.password);
    await waitFor(driver, By.xpath(kept));
  });

  it('asks for the second factor and signs in with the code', async () => {
    const driver = await fresh();
    await server.setUser({ mfa: true, totp_code: '424242' });
    await submitSignIn(driver, ADA.email, ADA.password);
    await waitFor(driver, byText('h2', 'Two-factor authentication'));
    await (await waitFor(driver, byText('button', 'Verify'))).click();
    assert.equal(await textOf(driver, '.field-err'), 'Enter your 6-digit code or a backup code.');
    await saveScreenshot(driver, 'signin-mfa.png');
    await typeInto(driver, '.signin-card input[autocomplete=one-time-code]', '424242');
    await (await waitFor(driver, byText('button', 'Verify'))).click();
    await waitFor(driver, '.app .topbar');
  });

  it('says the code was not accepted for a wrong second-factor code, not that the password was wrong', async () => {
    const driver = await fresh();
    await server.setUser({ mfa: true, totp_code: '424242' });
    await submitSignIn(driver, ADA.email, ADA.password);
    await waitFor(driver, byText('h2', 'Two-factor authentication'));
    await typeInto(driver, '.signin-card input[autocomplete=one-time-code]', '000000');
    await (await waitFor(driver, byText('button', 'Verify'))).click();
    await waitFor(driver, '.form-err');
    assert.equal(await textOf(driver, '.form-err'),
      'http error: That code was not accepted. Enter the current code from your authenticator app, or a backup code.');
    assert.equal(await textOf(driver, '.signin-card h2'), 'Two-factor authentication', 'the form stays at the code');
  });

  it('refuses to open a single sign-on page that is not https, and cancels it', async () => {
    const driver = await fresh();
    await typeInto(driver, '.signin-card input[type=email]', ADA.email);
    await (await waitFor(driver, byText('button', 'Sign in with single sign-on'))).click();
    assert.equal(await textOf(driver, '.form-err'), 'Only https addresses are opened.');
    const started = (await server.requests()).filter((r) => r.path === '/auth/sso/discover');
    assert.equal(started.length, 1);
  });

  it('completes single sign-on when a second launch carries the callback link', async () => {
    const driver = app.driver;
    const start = await inPage(driver, () => window.__PLORVEX__.invoke('vaviz_sso_start', { provider: 'okta-main' }));
    assert.ok(start.ok, JSON.stringify(start));
    const callback = await server.visit(start.ok);
    assert.match(callback, /^plorvex-api:\/\/sso\/callback#handle=/);
    const second = spawnSync(appBinary, [callback], { env: { ...process.env, XDG_DATA_HOME: app.dataHome }, timeout: PROCESS_LIMIT_MS });
    assert.equal(second.status, 0, second.stderr?.toString());
    await waitFor(driver, '.app .topbar');
    assert.equal(await textOf(driver, '.acct-email'), ADA.email);
  });

  it('offers the invitation link and shows the factor text for an unapproved second factor', async () => {
    const driver = await fresh([{ method: 'GET', path: '/auth/sso/providers', status: 200, body: { signup_mode: 'allowlist' } }]);
    await waitFor(driver, byText('button', 'Have an invitation? Register'));
    assert.equal(await textOf(driver, '.signin-note'), 'Accounts on this server are by invitation.');
    await server.route({
      method: 'POST',
      path: '/auth/login',
      status: 403,
      body: { error: 'factor_unapproved', hint: 'your new passkey waits for approval' },
    });
    await submitSignIn(driver, ADA.email, ADA.password);
    assert.equal(
      await textOf(driver, '.form-err'),
      'Your new passkey waits for approval. If you added this method yourself, approve it under Two-factor authentication in Plorvex once you are signed in.',
    );
  });

  it('is drawn once, with the server the native side names, and keeps what is typed into it from the start', async () => {
    await inPage(app.driver, () => window.__PLORVEX__.invoke('vaviz_logout', {}));
    await app.quit();
    app = await launchApp({ VAVIZ_VAULT_API_BASE: server.base });
    const driver = app.driver;
    const shown = server.base.replace('http://', '');
    // Every server address the card shows, from the window's first moments until it shows this one.
    const addresses = [];
    for (let text = null; text !== shown; ) {
      text = await domText(driver, '.sf-base');
      if (text !== null && addresses[addresses.length - 1] !== text) addresses.push(text);
    }
    assert.deepEqual(addresses, [shown]);
    const email = await waitFor(driver, '.signin-card input[type=email]');
    await email.sendKeys(ADA.email);
    // The first health answer is the last that could draw the card again: wait until
    // the server was asked, and a moment for the answer's way back.
    await driver.wait(async () => (await server.requests()).some((r) => r.path === '/readyz'), 5000);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await email.getAttribute('value'), ADA.email);
  });
});

describe('the server field', () => {
  let server;
  let app;
  before(async () => {
    server = await startFakeServer();
    app = await launchApp();
    await waitFor(app.driver, '.signin-card');
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('changes the server, which the status and the health check then follow', async () => {
    const driver = app.driver;
    await (await waitFor(driver, byText('button', 'Change'))).click();
    await typeInto(driver, '#vaviz-server', '   ');
    await (await waitFor(driver, byText('button', 'Use'))).click();
    assert.equal(await textOf(driver, '.sf-err'), 'Enter the address of your Plorvex server.');
    await typeInto(driver, '#vaviz-server', `${server.base}///`);
    await (await waitFor(driver, byText('button', 'Use'))).click();
    await waitGone(driver, '#vaviz-server');
    assert.equal(await textOf(driver, '.sf-base'), server.base.replace('http://', ''));
    await waitGone(driver, '.signin-card .errbar');
    await submitSignIn(driver, ADA.email, ADA.password);
    await waitFor(driver, '.app .topbar');
    await driver.wait(async () => (await textOf(driver, '.reach')).includes(server.base.replace('http://', '')), 10000);
  });
});
