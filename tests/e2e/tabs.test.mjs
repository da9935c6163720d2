// Open tabs in the real window: a save over a document that changed since the
// tab opened, the run report panel over living editors, settings that reach the
// open tabs, the runner and the WebSocket dock at once, keys typed into a dialog,
// and quitting with unsaved edits.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { byText, domText, freshDataHome, root, saveScreenshot, seedWorkspace, signedIn, startFakeServer, storedWorkspace, textOf, typeInto, waitFor, waitGone } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const inSettings = (tag, text) => By.xpath(`//div[contains(@class,'settings-dialog')]//${tag}[normalize-space()=${JSON.stringify(text)}]`);
const settingsRow = (label) => By.xpath(`//label[contains(@class,'set-row')][span[normalize-space()=${JSON.stringify(label)}]]/input`);
const settingsFile = (dataHome) => path.join(dataHome, 'com.quillmarn.PlorvexApi', 'vaviz-settings.json');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A loopback target that records every request and answers JSON.
async function startTarget() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ from: 'target', n: seen.length }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, port: server.address().port, seen, stop: () => server.close() };
}

// A forward proxy that answers every proxied request itself and refuses tunnels, recording both.
async function startProxy() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ kind: 'request', url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ from: 'proxy' }));
  });
  server.on('connect', (req, socket) => {
    seen.push({ kind: 'connect', url: req.url });
    socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, stop: () => server.close() };
}

const request = (id, name, url, extra = {}) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [], ...extra });
const EXAMPLE = { id: 'ex-1', name: 'First', status: 200, headers: [], body: '{}', duration_ms: 1 };

async function openRequest(driver, name) {
  await (await waitFor(driver, rowOf(name))).click();
  await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 5000);
  await waitFor(driver, `${PANE} .editor .url`);
}

async function sendAndWait(driver) {
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
  await waitFor(driver, `${PANE} .resppane .resphead .status`, 15000);
}

async function palette(driver, text) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  await typeInto(driver, '.pal-input', text);
  await driver.actions().sendKeys(Key.ENTER).perform();
}

async function runShop(driver) {
  await palette(driver, 'Shop');
  await driver.wait(async () => /^Run results/.test((await domText(driver, '.rr-head .rr-title')) ?? ''), 15000, 'no run report');
}

const storedOrders = (dataHome) => storedWorkspace(dataHome).collections[0].requests.find((r) => r.id === 'orders');

describe('open tabs and the document', () => {
  let server, target, proxy, app;
  const dataHome = freshDataHome();
  before(async () => {
    [server, target, proxy] = await Promise.all([startFakeServer(), startTarget(), startProxy()]);
    seedWorkspace(dataHome, {
      collections: [{ id: 'shop', name: 'Shop', requests: [request('orders', 'Orders', `${target.url}/orders`, { examples: [EXAMPLE] })] }],
      environments: [],
      history: [],
      globals: [],
    });
    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('Orders'));
  });
  after(async () => {
    try {
      await app?.quit();
    } catch {
      // The last test ends the app itself.
    }
    server?.stop();
    target?.stop();
    proxy?.stop();
  });

  it('saves over what changed since the tab opened, and badges the draft method', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Orders');
    await sendAndWait(driver);
    // A second example, saved while the tab is open.
    // Wherever the header wraps its More button to, the menu opens inside the window, on top.
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[normalize-space()='More']`))).click();
    const item = await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()='Save as example on this request']`));
    const reachable = await driver.executeScript(
      `const r = arguments[0].getBoundingClientRect();
       return r.left >= 0 && r.right <= innerWidth && document.elementFromPoint(r.left + 4, r.top + r.height / 2) === arguments[0];`,
      item,
    );
    assert.equal(reachable, true, 'the menu item is out of the window or under something');
    await saveScreenshot(driver, 'tabs-response-more.png');
    await item.click();
    await driver.wait(() => storedOrders(dataHome).examples.length === 2, 5000, 'the example was not stored');
    // A rename in the sidebar while the tab is open.
    await driver.actions().doubleClick(await waitFor(driver, rowOf('Orders'))).perform();
    await (await waitFor(driver, '.req .rename')).sendKeys('invoices', Key.ENTER);
    await driver.wait(() => storedOrders(dataHome).name === 'invoices', 5000, 'the rename was not stored');
    // Edits in the tab: the URL and the method, whose badge follows the draft.
    await (await waitFor(driver, `${PANE} .url`)).sendKeys('?page=2');
    await (await waitFor(driver, `${PANE} select.method option[value=POST]`)).click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tmeth')) === 'POST', 5000, 'the badge kept the saved method');
    await waitFor(driver, '.tab.active.dirty');
    await (await waitFor(driver, `${PANE} button.save`)).click();
    await waitGone(driver, '.tab.dirty');
    const saved = storedOrders(dataHome);
    assert.equal(saved.name, 'invoices');
    assert.equal(saved.url, `${target.url}/orders?page=2`);
    assert.equal(saved.method, 'POST');
    assert.deepEqual(saved.examples.map((e) => e.id)[0], 'ex-1');
    assert.equal(saved.examples.length, 2);
    assert.equal(await domText(driver, '.tab.active .tname'), 'invoices');
    // A second Save with no edit keeps both examples too.
    await (await waitFor(driver, `${PANE} button.save`)).click();
    await pause(300);
    assert.equal(storedOrders(dataHome).examples.length, 2);
  });

  it('keeps each editor alive under the run report, and every way of opening a request leaves the report', async () => {
    const driver = app.driver;
    assert.equal(await domText(driver, `${PANE} .resppane .resphead .status`), '200');
    await runShop(driver);
    await waitFor(driver, '.runreport');
    await saveScreenshot(driver, 'tabs-run-report.png');
    // Back to the tab: its response is still there.
    await (await waitFor(driver, '.tab:not(.runtab) .tname')).click();
    await waitGone(driver, '.runreport');
    assert.equal(await textOf(driver, `${PANE} .resppane .resphead .status`), '200');

    await (await waitFor(driver, '.runtab .tname')).click();
    await waitFor(driver, '.runreport');
    await (await waitFor(driver, '.rail .newreq')).click();
    await waitGone(driver, '.runreport');
    assert.equal(await domText(driver, '.tab.active .tname'), 'New request');

    await (await waitFor(driver, '.runtab .tname')).click();
    await waitFor(driver, '.runreport');
    await palette(driver, 'New request');
    await waitGone(driver, '.runreport');
    assert.equal(await domText(driver, '.tab.active .tname'), 'New request');
    await openRequest(driver, 'invoices');
    assert.equal(await textOf(driver, `${PANE} .resppane .resphead .status`), '200');
  });

  it('hands a saved proxy and request defaults at once to the open tab, the runner and the WebSocket dock', async () => {
    const driver = app.driver;
    await (await waitFor(driver, '.topbar .settingsbtn')).click();
    await (await waitFor(driver, By.css('.settings-tabs [data-tab=network]'))).click();
    await (await waitFor(driver, inSettings('button', 'Custom'))).click();
    await (await waitFor(driver, settingsRow('Proxy URL'))).sendKeys(proxy.url);
    await (await waitFor(driver, inSettings('button', 'Add default header'))).click();
    await (await waitFor(driver, '.settings-dialog .reqdefaults input[placeholder="Header name"]')).sendKeys('x-app-default');
    await (await waitFor(driver, '.settings-dialog .reqdefaults input[placeholder^="Value"]')).sendKeys('on');
    await saveScreenshot(driver, 'tabs-settings-network.png');
    await (await waitFor(driver, inSettings('button', 'Save'))).click();
    await driver.wait(() => existsSync(settingsFile(dataHome)) && JSON.parse(readFileSync(settingsFile(dataHome), 'utf8')).proxy?.url === proxy.url, 5000, 'the settings were not saved');
    const stored = JSON.parse(readFileSync(settingsFile(dataHome), 'utf8'));
    assert.deepEqual(stored.request_defaults, { headers: [['x-app-default', 'on']] });
    await (await waitFor(driver, inSettings('button', 'Close ×'))).click();
    await waitGone(driver, '.settings-dialog');

    // The tab open since before the save sends through the proxy with the default header.
    const targetBefore = target.seen.length;
    await sendAndWait(driver);
    const viaProxy = proxy.seen.filter((s) => s.kind === 'request');
    assert.equal(viaProxy.length, 1);
    assert.equal(viaProxy[0].url, `${target.url}/orders?page=2`);
    assert.equal(viaProxy[0].headers['x-app-default'], 'on');
    assert.equal(target.seen.length, targetBefore);

    // A run takes the defaults (runs send no proxy).
    await runShop(driver);
    assert.equal(target.seen.at(-1).headers['x-app-default'], 'on');
    await (await waitFor(driver, '.tab:not(.runtab) .tname')).click();

    // The dock connects through the app's proxy.
    await palette(driver, 'Open a WebSocket');
    await typeInto(driver, '.wsdock .wsurl', `ws://127.0.0.1:${target.port}/socket`);
    await (await waitFor(driver, '.wsdock .wsconnect')).click();
    await driver.wait(() => proxy.seen.some((s) => s.kind === 'connect'), 10000, 'the dock did not use the proxy');
    assert.equal(proxy.seen.find((s) => s.kind === 'connect').url, `127.0.0.1:${target.port}`);
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'wsdock')]//button[normalize-space()='Close']`))).click();
    await waitGone(driver, '.wsdock');
  });

  it('sends on Ctrl+Enter only from the window, never from a dialog or the dock', async () => {
    const driver = app.driver;
    const sends = () => proxy.seen.filter((s) => s.kind === 'request').length;
    const before = sends();
    const ctrlEnter = (el) => el.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));

    await (await waitFor(driver, '.topbar .settingsbtn')).click();
    await (await waitFor(driver, By.css('.settings-tabs [data-tab=network]'))).click();
    await ctrlEnter(await waitFor(driver, settingsRow('Proxy URL')));
    await (await waitFor(driver, inSettings('button', 'Close ×'))).click();
    await waitGone(driver, '.settings-dialog');

    await palette(driver, 'Open a WebSocket');
    await ctrlEnter(await waitFor(driver, '.wsdock .wsurl'));
    await pause(700);
    assert.equal(sends(), before);
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'wsdock')]//button[normalize-space()='Close']`))).click();
    await waitGone(driver, '.wsdock');

    await ctrlEnter(await waitFor(driver, `${PANE} .url`));
    await driver.wait(() => sends() === before + 1, 10000, 'Ctrl+Enter in the editor did not send');
  });

  it('asks before quitting or closing the window with unsaved tabs, and quits only on yes', async () => {
    const driver = app.driver;
    await (await waitFor(driver, `${PANE} .url`)).sendKeys('&draft=1');
    await waitFor(driver, '.tab.dirty');
    await pause(300);
    const quit = () => spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+q'], { env: process.env });
    const closeWindow = () => {
      const found = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Plorvex API$'], { env: process.env, encoding: 'utf8' });
      return spawnSync('python3', [path.join(root, 'tests', 'e2e', 'close_window.py'), found.stdout.trim().split('\n')[0]], { env: process.env });
    };
    for (const ask of [quit, closeWindow]) {
      assert.equal(ask().status, 0);
      assert.equal(await textOf(driver, '.modal.confirm .modal-body p'), 'Discard unsaved changes in 1 tab?');
      await (await waitFor(driver, By.xpath(`//div[contains(@class,'confirm')]//button[normalize-space()='Cancel']`))).click();
      await waitGone(driver, '.modal.confirm');
      await pause(500);
      assert.equal((await driver.findElements(By.css('.tab.dirty'))).length, 1, 'the draft is gone');
    }

    assert.equal(quit().status, 0);
    assert.equal(await textOf(driver, '.modal.confirm .modal-body p'), 'Discard unsaved changes in 1 tab?');
    const discard = await waitFor(driver, By.xpath(`//div[contains(@class,'confirm')]//button[normalize-space()='Discard']`));
    // The app may end before the click is answered.
    await discard.click().catch(() => undefined);
    await driver.wait(
      async () => {
        try {
          await driver.executeScript('return 1');
          return false;
        } catch {
          return true;
        }
      },
      10000,
      'the app did not end',
    );
  });
});
