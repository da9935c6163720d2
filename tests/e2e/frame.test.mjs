// The signed-in frame: themes, layouts, console, palette, restart, and the
// workspace load, against the fake Quillmarn server and the real keyring.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Key } from 'selenium-webdriver';
import {
  ADA,
  appBinary,
  byText,
  commandName,
  descendants,
  differingPixels,
  domText,
  freshDataHome,
  pollUntil,
  rootProperty,
  running,
  saveScreen,
  saveScreenshot,
  signedIn,
  startFakeServer,
  textOf,
  waitFor,
  waitGone,
} from './harness.mjs';
const APP_DIR = 'com.quillmarn.PlorvexApi';
const THEMES = {
  'amber-graphite': '#0b0d12',
  'ink-wash': '#181818',
  'jade-pebble': '#2c3527',
  'urban-slate': '#23262d',
  'neutral-elegance': '#241e18',
  'amber-walnut': '#252019',
};

const pref = (driver, key) => driver.executeScript('return localStorage.getItem(arguments[0])', `quillmarn.vaviz.${key}`);

describe('the signed-in frame', () => {
  let server;
  let app;
  const dataHome = freshDataHome();
  before(async () => {
    server = await startFakeServer();
    app = await signedIn(server, dataHome);
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('recolours the whole window from the top bar, in every theme, without writing the settings', async () => {
    const driver = app.driver;
    await waitFor(driver, '.firstrun');
    for (const [id, canvas] of Object.entries(THEMES)) {
      await (await waitFor(driver, '.themepick:not(.layoutpick) > button')).click();
      await (await waitFor(driver, `.menu .mi[data-id="${id}"]`)).click();
      await waitGone(driver, '.menu');
      assert.equal(await rootProperty(driver, '--pv-canvas'), canvas);
      assert.equal(await driver.executeScript('return getComputedStyle(document.body).color'), 'rgb(241, 245, 249)');
      assert.equal(await pref(driver, 'theme'), id);
      await saveScreenshot(driver, `frame-${id}.png`);
    }
    const settings = path.join(dataHome, APP_DIR, 'vaviz-settings.json');
    assert.ok(!existsSync(settings) || JSON.parse(readFileSync(settings, 'utf8')).theme == null);
  });

  it('keeps one picker menu open at a time and closes it on a click elsewhere', async () => {
    const driver = app.driver;
    await (await waitFor(driver, '.layoutpick > button')).click();
    await waitFor(driver, '.layoutpick .menu');
    await (await waitFor(driver, '.themepick:not(.layoutpick) > button')).click();
    await waitFor(driver, '.themepick:not(.layoutpick) .menu');
    assert.equal((await driver.findElements({ css: '.layoutpick .menu' })).length, 0);
    await (await waitFor(driver, '.rlabel')).click();
    await waitGone(driver, '.menu');
  });

  it('switches between the three layouts', async () => {
    const driver = app.driver;
    const pick = async (id) => {
      await (await waitFor(driver, '.layoutpick > button')).click();
      await (await waitFor(driver, `.menu .mi[data-id="${id}"]`)).click();
    };
    await pick('ledger');
    assert.equal(await (await waitFor(driver, '.spine')).getAttribute('data-stage'), 'idle');
    assert.equal(await textOf(driver, '.console-title'), 'Audit ledger');
    assert.equal(await pref(driver, 'layout'), 'ledger');
    await saveScreenshot(driver, 'frame-layout-ledger.png');
    await pick('console');
    await waitGone(driver, '.spine');
    const bar = await textOf(driver, '.statusbar');
    assert.match(bar, /broker/);
    assert.match(bar, /env: none/);
    assert.match(bar, /borrow: ready/);
    assert.match(bar, new RegExp(ADA.email));
    assert.equal(await textOf(driver, '.console-title'), 'Console');
    await saveScreenshot(driver, 'frame-layout-console.png');
  });

  it('opens the palette with Ctrl+K and switches the split from it', async () => {
    const driver = app.driver;
    assert.equal(await pref(driver, 'split'), null);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    const input = await waitFor(driver, '.pal-input');
    await input.sendKeys('put beside');
    assert.equal(await domText(driver, '.pal-row.on .pal-label'), 'Put the response beside the request');
    await input.sendKeys(Key.ENTER);
    await waitGone(driver, '.palette');
    assert.equal(await pref(driver, 'split'), 'side');
    await (await waitFor(driver, '.sbkey')).click();
    await (await waitFor(driver, '.pal-input')).sendKeys('nothing like this');
    assert.equal(await domText(driver, '.pal-empty'), 'No matches.');
    await (await waitFor(driver, '.pal-input')).sendKeys(Key.ESCAPE);
    await waitGone(driver, '.palette');
  });

  it('sizes the console from the keyboard and folds it away', async () => {
    const driver = app.driver;
    const handle = await waitFor(driver, '.console .vresizer');
    assert.equal(await handle.getAttribute('aria-label'), 'Resize the console drawer');
    await handle.sendKeys(Key.ARROW_UP);
    await handle.sendKeys(Key.SHIFT, Key.ARROW_UP);
    assert.equal(await pref(driver, 'consoleH'), String(190 + 24 + 96));
    await (await waitFor(driver, '.console-title')).click();
    await waitGone(driver, '.console-list');
    await (await waitFor(driver, '.console-title')).click();
    await waitFor(driver, '.console-list');
  });

  it('adds the sample request through one save and keeps it after a restart', async () => {
    const driver = app.driver;
    await (await waitFor(driver, byText('button', 'Create a sample request'))).click();
    await waitFor(driver, byText('span', 'Added a sample request — press Send to try it'));
    await waitGone(driver, '.firstrun');
    assert.equal(await pref(driver, 'onboarded'), '1');
    const file = path.join(dataHome, APP_DIR, 'vaviz-store.enc');
    await driver.wait(() => existsSync(file), 5000);

    app = await signedIn(server, dataHome, app);
    const driver2 = app.driver;
    await waitFor(driver2, '.emptytab');
    assert.equal(await rootProperty(driver2, '--pv-canvas'), THEMES['amber-walnut']);
    assert.equal(await (await waitFor(driver2, '.app')).getAttribute('data-layout'), 'console');
    assert.equal(await pref(driver2, 'split'), 'side');
    assert.equal((await driver2.findElements({ css: '.firstrun' })).length, 0);
  });

  it("adopts the user's own theme at sign-in when it is a built-in one", async () => {
    app = await signedIn(server, dataHome, app, { meanwhile: () => server.setUser({ theme: 'ink-wash' }) });
    await app.driver.wait(async () => (await rootProperty(app.driver, '--pv-canvas')) === THEMES['ink-wash'], 5000);
    assert.equal(await pref(app.driver, 'theme'), 'ink-wash');
  });
});

// Whether a screen shows the signed-in frame: its top bar, just below the window's menu bar, holds
// text and buttons. A page still loading (light, or its bare dark canvas) and the sign-in
// screen are one colour there.
function topBarDrawn(file) {
  const run = spawnSync('convert', [file, '-crop', '1200x46+0+25', '-format', '%[fx:standard_deviation]', 'info:'], { encoding: 'utf8' });
  return Number.parseFloat(run.stdout) > 0.03;
}

describe('a page process that crashes', () => {
  let server;
  let window;
  let log = '';
  const pages = () => descendants(window.pid).filter((pid) => commandName(pid) === 'WebKitWebProces' && running(pid));
  after(() => {
    window?.kill('SIGKILL');
    server?.stop();
  });

  // Without WebDriver, which ends its session when the page crashes: the app is launched
  // on its own, signed in through the session the keyring kept, and compared on the screen.
  it('is replaced by the page drawn again, still signed in and with its workspace', async () => {
    server = await startFakeServer();
    const dataHome = freshDataHome();
    const app = await signedIn(server, dataHome);
    await (await waitFor(app.driver, byText('button', 'Create a sample request'))).click();
    await waitGone(app.driver, '.firstrun');
    await app.driver.wait(() => existsSync(path.join(dataHome, APP_DIR, 'vaviz-store.enc')), 5000);
    const first = app.processes();
    await app.quit();
    await pollUntil(() => !first.some(running), 'the app launched by WebDriver ended');

    const env = { ...process.env, XDG_DATA_HOME: dataHome, VAVIZ_VAULT_API_BASE: server.base };
    window = spawn(appBinary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    window.stderr.on('data', (chunk) => (log += chunk.toString()));
    await pollUntil(() => pages().length > 0, 'the window has a page process');
    // Drawn once the top bar shows and two screens a second apart agree (a blinking caret aside).
    let drawn = saveScreen('crash-before.png');
    await pollUntil(() => {
      const next = saveScreen('crash-before-next.png');
      const steady = topBarDrawn(next) && differingPixels(drawn, next) < 500;
      drawn = next;
      return steady;
    }, 'the signed-in window is drawn', 1000);
    const crashed = pages();
    for (const pid of crashed) process.kill(pid, 'SIGKILL');
    await pollUntil(() => log.includes("qm-vaviz: the page's process crashed; loading the page again"), 'the crash is logged');
    await pollUntil(() => pages().some((pid) => !crashed.includes(pid)), 'a new page process runs');
    await pollUntil(() => {
      const now = saveScreen('crash-after.png');
      return topBarDrawn(now) && differingPixels(drawn, now) < 5000;
    }, 'the window shows what it showed before the crash', 1000);
    assert.equal(window.exitCode, null, 'the app still runs');
  });

  it('is not loaded over and over when it crashes again right after being loaded', async () => {
    const again = "qm-vaviz: the page's process crashed again right after the page was loaded; quit and reopen Plorvex API";
    // The last load may be long enough ago for a crash to load the page once more: the
    // page process that load starts is then killed as soon as it runs.
    for (let round = 0; round < 2 && !log.includes(again); round++) {
      const crashed = pages();
      for (const pid of crashed) process.kill(pid, 'SIGKILL');
      await pollUntil(() => log.includes(again) || pages().some((pid) => !crashed.includes(pid)), 'the crash is answered', 20);
    }
    await pollUntil(() => log.includes(again), 'the crash right after a load is logged');
    await new Promise((r) => setTimeout(r, 2000));
    assert.deepEqual(pages(), [], 'no page process is started again');
    assert.equal(window.exitCode, null, 'the app still runs');
  });
});

describe('a workspace file that does not load', () => {
  let server;
  let app;
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('keeps the page loading and leaves the file untouched', async () => {
    server = await startFakeServer();
    const dataHome = freshDataHome();
    app = await signedIn(server, dataHome);
    await (await waitFor(app.driver, byText('button', 'Create a sample request'))).click();
    const file = path.join(dataHome, APP_DIR, 'vaviz-store.enc');
    await app.driver.wait(() => existsSync(file), 5000);

    const damaged = Buffer.alloc(64, 7);
    app = await signedIn(server, dataHome, app, { meanwhile: () => writeFileSync(file, damaged) });
    const driver = app.driver;
    assert.equal(await textOf(driver, '.work .errbar'), 'store error: store decryption failed');
    assert.equal((await driver.findElements({ css: '.firstrun' })).length, 0);
    await (await waitFor(driver, '.themepick:not(.layoutpick) > button')).click();
    await (await waitFor(driver, '.menu .mi[data-id="jade-pebble"]')).click();
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(readFileSync(file), damaged);
    await saveScreenshot(driver, 'frame-store-load-failed.png');
  });
});
