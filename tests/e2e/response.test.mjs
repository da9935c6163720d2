// The response pane in the real window: an HTML body previewed in a sealed
// frame, the pane opened again by every send, and the Sentinel's quarantine
// remembered for as long as the tab's editor lives.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byText, domText, freshDataHome, saveScreenshot, seedWorkspace, signedIn, startFakeServer, textOf, waitFor } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZGEiLCJuIjoxfQ.c2lnbmF0dXJlLXNpZ25hdHVyZQ';
const PAGE = '<!doctype html><h1 id="t">Hello</h1><script>parent.__ran = 1</script>';
const PNG_BYTES = 4093;
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const inPane = (xpath) => By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]${xpath}`);

async function startTarget() {
  const server = http.createServer((req, res) => {
    if (req.url === '/png') {
      // A PNG signature and then bytes that are not text: the native side answers it as base64.
      const png = Buffer.alloc(PNG_BYTES, 0x9c);
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png);
      res.writeHead(200, { 'Content-Type': 'image/png' });
      return res.end(png);
    }
    if (req.url === '/page') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(PAGE);
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ session: JWT }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

async function openRequest(driver, name) {
  await (await waitFor(driver, rowOf(name))).click();
  await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 5000);
  await waitFor(driver, `${PANE} .editor .url`);
}

/** Sends and waits for the response (the pane drops the last one as the send starts). */
async function send(driver) {
  await (await waitFor(driver, inPane(`//button[contains(@class,'send') and normalize-space()='Send']`))).click();
  await waitFor(driver, `${PANE} .resppane .resphead .status`, 15000);
}

const created = async (server) => (await server.requests()).filter((r) => r.path === '/vault/v-1/credentials').length;

describe('the response pane', () => {
  let server;
  let app;
  let target;
  const dataHome = freshDataHome();
  const request = (id, name, url) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] });
  before(async () => {
    server = await startFakeServer();
    target = await startTarget();
    seedWorkspace(dataHome, {
      collections: [{ id: 'c', name: 'Pane', requests: [request('r-page', 'Page', `${target.url}/page`), request('r-leak', 'Leak', `${target.url}/leak`), request('r-png', 'Picture', `${target.url}/png`)] }],
      environments: [],
      history: [],
      globals: [],
    });
    // Listing the vaults takes a moment, so a second click can land while a quarantine runs.
    await server.route({ method: 'GET', path: '/vault', body: { vaults: [{ id: 'v-1', name: 'Personal', vault_type: 'personal' }] }, delay_ms: 1500 });
    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('Page'));
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.stop();
  });

  it('previews an HTML body in a frame without permissions, and shows its source again', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Page');
    await send(driver);
    await (await waitFor(driver, inPane(`//div[@class='resphead']//button[normalize-space()='Preview']`))).click();
    const frame = await waitFor(driver, `${PANE} iframe.htmlpreview`);
    assert.equal(await frame.getAttribute('title'), 'HTML preview');
    assert.equal(await frame.getAttribute('sandbox'), '');
    assert.equal(await frame.getAttribute('srcdoc'), PAGE);
    assert.equal((await driver.findElements(By.css(`${PANE} .findbar`))).length, 0);
    assert.equal(await driver.executeScript('return window.__ran ?? null'), null);
    await saveScreenshot(driver, 'response-html-preview-amber.png');
    await (await waitFor(driver, inPane(`//div[@class='resphead']//button[normalize-space()='Source']`))).click();
    // The source as pretty printing lays it out, one element a line.
    assert.equal(await textOf(driver, `${PANE} .respbody`), PAGE.replace(/></g, '>\n<'));
  });

  it('opens a collapsed pane again at the next send', async () => {
    const driver = app.driver;
    await (await waitFor(driver, `${PANE} .resptoggle`)).click();
    await driver.wait(async () => (await driver.findElements(By.css(`${PANE} .respcontent`))).length === 0, 5000);
    await send(driver);
    await waitFor(driver, `${PANE} .respcontent`);
  });

  it('quarantines a value once, and keeps it marked across a collapse and a new send', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Leak');
    await send(driver);
    const button = await waitFor(driver, byText('button', 'Quarantine → vault'));
    // Two clicks before the first move has finished.
    await driver.executeScript('arguments[0].click(); arguments[0].click();', button);
    await waitFor(driver, byText('span', 'in vault'), 10000);
    assert.equal(await created(server), 1);

    await (await waitFor(driver, `${PANE} .resptoggle`)).click();
    await (await waitFor(driver, `${PANE} .resptoggle`)).click();
    await waitFor(driver, byText('span', 'in vault'));
    await send(driver);
    await waitFor(driver, `${PANE} .sentinel`);
    assert.equal(await textOf(driver, `${PANE} .sentinel .invault`), 'in vault');
    assert.equal((await driver.findElements(By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[normalize-space()='Quarantine → vault']`))).length, 0);
    assert.equal(await created(server), 1);
  });

  it('shows the decoded size of a binary body in the header line and the Request tab', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Picture');
    await send(driver);
    // The body is no image the view can decode, so the pane says what it is.
    assert.match(await textOf(driver, `${PANE} .respcontent .hint`), /^Binary response \(4 KB, image\/png\)/);
    const size = () => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((s) => s.textContent).find((t) => t.startsWith('Size ')) ?? null`, `${PANE} .resphead span`);
    assert.equal(await size(), 'Size 4 KB');
    await (await waitFor(driver, inPane(`//button[@role='tab' and starts-with(normalize-space(), 'Request')]`))).click();
    assert.match(await textOf(driver, `${PANE} .sentview .faint`), /· Response 4 KB · image\/png$/);
    await saveScreenshot(driver, 'response-binary-size-amber.png');
  });
});
