// A required second factor and an expired session, against the fake Quillmarn server.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { ADA, byText, domText, inPage, relaunch, saveScreenshot, startFakeServer, submitSignIn, textOf, typeInto, waitFor, waitGone } from './harness.mjs';

describe('step-up and session expiry', () => {
  let server;
  let app;
  before(async () => {
    server = await startFakeServer();
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  async function signInFresh(user, routes = []) {
    app = await relaunch(app, { VAVIZ_VAULT_API_BASE: server.base }, {
      signOut: true,
      meanwhile: async () => {
        await server.reset();
        await server.setUser(user);
        for (const r of routes) await server.route(r);
      },
    });
    await waitFor(app.driver, '.signin-card');
    await submitSignIn(app.driver, ADA.email, ADA.password);
    await waitFor(app.driver, '.app .topbar');
    return app.driver;
  }

  it('asks for a second factor when the server requires one, and a good code closes the dialog', async () => {
    // The sign-in methods answer the step-up refusal too: the code form still shows.
    const driver = await signInFresh({ step_up_required: true, totp_code: '246810' }, [
      { method: 'GET', path: '/auth/mfa', status: 403, body: { error: 'step_up_required' } },
    ]);
    await waitFor(driver, byText('h2', "Verify it's you"));
    await waitFor(driver, byText('button', 'Use a passkey or security key'));
    await saveScreenshot(driver, 'stepup-dialog.png');

    await (await waitFor(driver, byText('button', 'Verify'))).click();
    assert.equal(await textOf(driver, '.stepup .field-err'), 'Enter the code from your authenticator app.');
    await typeInto(driver, '.stepup input[autocomplete=one-time-code]', '111111');
    await (await waitFor(driver, byText('button', 'Verify'))).click();
    assert.equal(
      await textOf(driver, '.stepup .form-err'),
      'That code was not accepted. The same answer comes back when the account has no authenticator app.',
    );

    await (await waitFor(driver, byText('button', 'Not now'))).click();
    await waitGone(driver, '.stepup');
    const paused = await waitFor(driver, '.syncbtn.paused');
    assert.equal(await paused.getText(), 'Sync paused: finish signing in');
    await driver.wait(async () => (await driver.executeScript('return document.activeElement.className')) === 'syncbtn paused', 3000);
    await paused.click();

    await typeInto(driver, '.stepup input[autocomplete=one-time-code]', '246810');
    await (await waitFor(driver, byText('button', 'Verify'))).click();
    await waitGone(driver, '.stepup');
    await waitGone(driver, '.syncbtn.paused');
    await waitFor(driver, '.console-list');
    assert.match(await domText(driver, '.console-list'), /second factor verified — syncing and borrowing resumed/);
    const totp = (await server.requests()).filter((r) => r.path === '/auth/step-up/totp').map((r) => JSON.parse(r.body).code);
    assert.deepEqual(totp, ['111111', '246810']);
  });

  it('opens "Session expired" on a 401 and carries on after signing in again', async () => {
    const driver = await signInFresh({ step_up_required: true }, [
      { method: 'GET', path: '/auth/mfa', status: 401, body: { error: 'unauthorized' } },
    ]);
    await waitFor(driver, byText('h2', 'Session expired'));
    await waitGone(driver, '.stepup');
    assert.match(
      await textOf(driver, '.modal.session'),
      /your Plorvex session expired while reading your sign-in methods\. Credentials are borrowed from your vault for each send/,
    );
    await saveScreenshot(driver, 'session-expired.png');
    await server.reset();
    await typeInto(driver, '.modal.session input[type=email]', ADA.email);
    await typeInto(driver, '.modal.session input[autocomplete=current-password]', ADA.password);
    await (await waitFor(driver, byText('button', 'Sign in again'))).click();
    await waitGone(driver, '.modal.session');
    await waitFor(driver, '.console-list');
    const log = await domText(driver, '.console-list');
    assert.match(log, /signed in again — borrowing resumed/);
    assert.match(log, /your Plorvex session expired while reading your sign-in methods — sign in again/);
    assert.equal(await textOf(driver, '.acct-email'), ADA.email);
  });

  it('signs out from the top bar back to the sign-in card', async () => {
    const driver = app.driver;
    await (await waitFor(driver, byText('button', 'Sign out'))).click();
    await waitFor(driver, '.signin-card');
    const status = await inPage(driver, () => window.__PLORVEX__.invoke('vaviz_status', {}));
    assert.equal(status.ok.signed_in_as, null);
    app = await relaunch(app, { VAVIZ_VAULT_API_BASE: server.base });
    await waitFor(app.driver, '.signin-card');
  });
});
