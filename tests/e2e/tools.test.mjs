// The tool panels in the real app: the mock server from saved examples and
// from an OpenAPI file, an inbound webhook, and the WebSocket dock against the
// echo peer. The workspace file is seeded through the headless driver before
// the window opens; requests to the local servers are sent with curl.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { answerFileChooser, byText, callDriver, commandName, domText, freePort, freshDataHome, PROCESS_LIMIT_MS, saveScreenshot, signedIn, startFakeServer, typeInto, waitFor, waitGone } from './harness.mjs';
import { startWsPeer } from './ws_peer.mjs';

const PETS_YAML = `openapi: 3.0.3
info:
  title: Pets
paths:
  /pets/{petId}:
    get:
      parameters:
        - name: petId
          in: path
          required: true
          schema: { type: string }
      responses:
        '200':
          description: one pet
          content:
            application/json:
              schema:
                type: object
                properties:
                  id: { type: integer }
                  name: { type: string, example: Rex }
`;

function seed(dataHome, doc) {
  const run = callDriver([{ cmd: 'store_save', args: { doc } }], { XDG_DATA_HOME: dataHome });
  assert.equal(run.status, 0, run.err);
  assert.deepEqual(JSON.parse(run.lines[0]), { id: 1, ok: null });
}

function curl(...args) {
  const run = spawnSync('curl', ['-s', '-w', '\n%{http_code}', ...args], { timeout: PROCESS_LIMIT_MS });
  const text = run.stdout.toString();
  const cut = text.lastIndexOf('\n');
  return { body: text.slice(0, cut), status: Number(text.slice(cut + 1)) };
}

/** The console's messages, newest first; the console is opened first when it is folded. */
async function consoleMessages(driver) {
  if ((await driver.findElements(By.css('.console.open'))).length === 0) await (await waitFor(driver, '.console-title')).click();
  return driver.executeScript(`return [...document.querySelectorAll('.console-list .logrow')].map((r) => r.querySelector('.tag').textContent + ' ' + r.querySelector('.logmsg').textContent)`);
}

async function waitForLog(driver, wanted) {
  let seen = [];
  await driver.wait(
    async () => {
      seen = await consoleMessages(driver);
      return seen.some((m) => wanted.test(m));
    },
    15000,
    `no console entry ${wanted}`,
  ).catch(() => assert.fail(`no console entry ${wanted} in ${JSON.stringify(seen)}`));
  return seen.find((m) => wanted.test(m));
}

async function openTool(driver, label) {
  await (await waitFor(driver, byText('button', 'Tools ▾'))).click();
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()=${JSON.stringify(label)}]`))).click();
}

const frameTexts = (driver) => driver.executeScript(`return [...document.querySelectorAll('.wsdock .wsframe')].map((r) => r.querySelector('.wsdir').textContent + ' ' + r.querySelector('.wsdesc').textContent)`);

async function waitForFrame(driver, wanted) {
  await driver.wait(async () => (await frameTexts(driver)).includes(wanted), 15000, `no frame "${wanted}"`);
}

describe('the tool panels', () => {
  let server;
  let peer;
  let app;
  let driver;
  let mockPort;
  let hookPort;

  before(async () => {
    server = await startFakeServer();
    peer = await startWsPeer();
    [mockPort, hookPort] = [await freePort(), await freePort()];
    const dataHome = freshDataHome();
    const example = { id: 'e1', name: '200 · example 1', status: 200, headers: [['Content-Type', 'application/json']], body: '{"item":7}', duration_ms: 3, at: '2026-01-01T00:00:00.000Z' };
    seed(dataHome, {
      collections: [
        {
          id: 'shop',
          name: 'Shop',
          requests: [{ id: 'r1', name: 'Get item', method: 'get', url: '{{baseUrl}}/items/7?expand=1', headers: [], params: [], examples: [example] }],
        },
      ],
      environments: [],
      history: [],
      globals: [],
      webhooks: { port: hookPort, inbound: [{ id: 't1', path: '/deploy', collection_id: 'shop' }], outbound: [] },
    });
    app = await signedIn(server, dataHome);
    driver = app.driver;
  });

  after(async () => {
    await app?.quit();
    await peer?.stop();
    server?.stop();
  });

  it('serves a collection\'s saved examples on a local port', async () => {
    await openTool(driver, 'Mock server');
    const port = await waitFor(driver, '.mockdialog .portfield');
    assert.equal(await port.getAttribute('value'), '4600');
    assert.match(await domText(driver, '.mockdialog .mocksummary'), /^1 route from examples: GET \/items\/7$/);
    await typeInto(driver, '.mockdialog .portfield', String(mockPort));
    await (await waitFor(driver, byText('button', 'Start'))).click();
    await waitFor(driver, By.xpath(`//div[contains(@class,'toolstatus')][contains(normalize-space(), 'Running on http://127.0.0.1:${mockPort} · 1 route')]`));
    assert.deepEqual(curl(`127.0.0.1:${mockPort}/items/7`), { body: '{"item":7}', status: 200 });
    await saveScreenshot(driver, 'tools-mock-examples.png');
    await (await waitFor(driver, '.mockdialog .modal-head .linklike')).click();
  });

  it('serves an OpenAPI document picked in the file dialog', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'qm-vaviz-spec-'));
    const file = path.join(dir, 'pets.yaml');
    writeFileSync(file, PETS_YAML);
    // The server keeps running while the dialog is closed.
    await openTool(driver, 'Mock server');
    await waitFor(driver, By.xpath(`//div[contains(@class,'toolstatus')][contains(normalize-space(), 'Running on http://127.0.0.1:${mockPort}')]`));
    await (await waitFor(driver, byText('button', 'OpenAPI spec'))).click();
    await (await waitFor(driver, byText('button', 'Choose an OpenAPI or Swagger file…'))).click();
    await answerFileChooser('Open', file);
    await waitFor(driver, byText('button', 'Pets · pets.yaml'));
    assert.equal(await domText(driver, '.mockdialog .mocksummary'), '1 route from the spec: GET /pets/1');
    assert.match(await domText(driver, '.mockdialog .templated'), /GET \/pets\/\{petId\} -> \/pets\/1/);
    // The dialog starts from its own port again; the server is restarted on the test's.
    await typeInto(driver, '.mockdialog .portfield', String(mockPort));
    await (await waitFor(driver, byText('button', 'Restart'))).click();
    await driver.wait(async () => curl(`127.0.0.1:${mockPort}/pets/1`).status === 200, 10000);
    assert.deepEqual(JSON.parse(curl(`127.0.0.1:${mockPort}/pets/1`).body), { id: 0, name: 'Rex' });
    assert.equal(curl(`127.0.0.1:${mockPort}/items/7`).status, 404);
    await (await waitFor(driver, byText('button', 'Stop'))).click();
    await waitFor(driver, byText('button', 'Start'));
    await (await waitFor(driver, '.mockdialog .modal-head .linklike')).click();
  });

  it('runs the collection of an inbound trigger the listener received', async () => {
    // The listener starts once the workspace has loaded after the sign-in.
    let answer;
    await driver.wait(async () => (answer = curl('-X', 'POST', '-d', '{"ref":"main"}', `127.0.0.1:${hookPort}/deploy?from=ci`)).status === 202, 15000);
    assert.equal(await waitForLog(driver, /^WEBHOOK inbound trigger → Shop$/), 'WEBHOOK inbound trigger → Shop');
    // The run it starts asks first: no environment is chosen and the collection uses {{baseUrl}}. The user declines.
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'modal') and contains(@class,'confirm')]//button[normalize-space()='Cancel']`))).click();
    await waitGone(driver, '.modal.confirm');
    await openTool(driver, 'Webhooks · 1');
    await waitFor(driver, By.xpath(`//div[contains(@class,'toolstatus')][contains(normalize-space(), 'Listening on http://127.0.0.1:${hookPort} · 1 trigger')]`));
    assert.equal(await domText(driver, '.webhooksdialog .hookrow .m'), 'POST');
    assert.equal(await (await waitFor(driver, '.webhooksdialog .hookpath')).getAttribute('value'), '/deploy');
    await saveScreenshot(driver, 'tools-webhooks.png');
    await (await waitFor(driver, '.webhooksdialog .modal-head .linklike')).click();
  });

  it('opens a WebSocket from the palette, echoes a frame and records the closed connection', async () => {
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await typeInto(driver, '.pal-input', 'Open a WebSocket');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(driver, '.wsdock');
    assert.equal(await domText(driver, '.wsdock .wsbadge'), 'Not connected');
    // What the URL field keeps in browser storage has no user information and no query.
    await typeInto(driver, '.wsdock .wsurl', `ws://ada:pw@127.0.0.1:${peer.port}/echo?token=abc`);
    assert.equal(await driver.executeScript("return localStorage.getItem('quillmarn.vaviz.wsUrl')"), `ws://127.0.0.1:${peer.port}/echo`);
    const url = `${peer.url}/echo`;
    await typeInto(driver, '.wsdock .wsurl', url);
    await (await waitFor(driver, byText('button', 'Connect'))).click();
    await waitForFrame(driver, 'sys open (101)');
    assert.equal(await domText(driver, '.wsdock .wsbadge'), 'Open');
    await typeInto(driver, '.wsdock textarea', 'hello');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitForFrame(driver, 'in hello');
    assert.ok((await frameTexts(driver)).includes('out hello'));
    await typeInto(driver, '.wsdock textarea', 'close 1000 done here');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitForFrame(driver, 'sys closed (1000) done here');
    assert.match(await waitForLog(driver, /^WS closed \(1000\)/), new RegExp(`^WS closed \\(1000\\) done here · .+ · 3 frames · ${url}$`));
    assert.equal(await domText(driver, '.wsdock .wsbadge'), 'Closed');
    await waitFor(driver, By.xpath(`//button[contains(@class,'hrow')][.//span[normalize-space()='WS']][.//span[normalize-space()='101']]`));
    await saveScreenshot(driver, 'tools-websocket.png');
  });

  it('keeps the newest 5,000 frames and says how many were dropped', async () => {
    await (await waitFor(driver, byText('button', 'Connect'))).click();
    await waitForFrame(driver, 'sys open (101)');
    // The open frame, the frame sent and 4,999 answers: 5,001 frames.
    await typeInto(driver, '.wsdock textarea', 'burst 4999');
    await driver.actions().sendKeys(Key.ENTER).perform();
    let counts = null;
    await driver
      .wait(async () => (counts = await domText(driver, '.wsdock .wscounts')) === '5,000 shown · 1 dropped', 60000)
      .catch(() => assert.fail(`the log reads ${JSON.stringify(counts)}, not 5,000 shown and 1 dropped`));
    assert.match(await domText(driver, '.wsdock .wslog.windowed'), /^Showing 5,000 frames in a scrolling window\./);
    await saveScreenshot(driver, 'tools-websocket-5001.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    assert.match(await waitForLog(driver, /^WS closed · /), new RegExp(`^WS closed · .+ · 5000 frames · ${peer.url}/echo$`));
    const ws = await driver.executeScript(`return [...document.querySelectorAll('.hrow')].filter((r) => r.querySelector('.m').textContent === 'WS').length`);
    assert.equal(ws, 2);
  });
  it('shows a message of megabytes in a windowed box and keeps answering', async () => {
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await typeInto(driver, '.pal-input', 'Open a WebSocket');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(driver, '.wsdock');
    await typeInto(driver, '.wsdock .wsurl', `${peer.url}/echo`);
    await (await waitFor(driver, byText('button', 'Connect'))).click();
    await waitForFrame(driver, 'sys open (101)');
    const boxes = () =>
      driver.executeScript(`return [...document.querySelectorAll('.wsdock .wsframe.in .wsmsg')].map((b) => ({
        label: b.querySelector('[role=region]').getAttribute('aria-label'),
        rows: b.querySelector('pre').textContent.split('\\n').length,
        chars: b.textContent.length,
      }))`);
    for (const [n, size] of [[1, 1000000], [2, 3000000]]) {
      await typeInto(driver, '.wsdock textarea', `long ${size}`);
      await driver.actions().sendKeys(Key.ENTER).perform();
      await driver.wait(async () => (await boxes()).length === n, 60000, `no windowed box for the message of ${size} bytes`);
    }
    // Each message is drawn a screen at a time: a few rows of 1,000 characters, not its megabytes.
    for (const box of await boxes()) {
      assert.equal(box.label, 'WebSocket message — 1 lines, scrollable');
      assert.ok(box.rows > 0 && box.rows <= 60, `the box draws ${box.rows} rows`);
      assert.ok(box.chars <= 60 * 1000, `the box holds ${box.chars} characters`);
    }
    // Scrolling the box draws other rows of the same message.
    await driver.executeScript(`const r = document.querySelectorAll('.wsdock .wsframe.in .wsmsg [role=region]')[1]; r.scrollTop = r.scrollHeight / 2;`);
    await driver.wait(async () => (await driver.executeScript(`return document.querySelectorAll('.wsdock .wsframe.in .wsmsg pre')[1].style.transform`)) !== 'translateY(0px)', 15000, 'the box did not follow its scroll');
    // The window still answers: a click in the field elsewhere, keys, and the peer's answer drawn.
    await (await waitFor(driver, '.wsdock textarea')).click();
    await typeInto(driver, '.wsdock textarea', 'after the long ones');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitForFrame(driver, 'in after the long ones');
    await saveScreenshot(driver, 'tools-websocket-long.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitForLog(driver, new RegExp(`^WS closed · .+ · 6 frames · ${peer.url}/echo$`));
  });

  it('reads a flooding peer only as fast as the page takes its frames', async () => {
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await typeInto(driver, '.pal-input', 'Open a WebSocket');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitFor(driver, '.wsdock');
    await typeInto(driver, '.wsdock .wsurl', `${peer.url}/flood`);
    await (await waitFor(driver, byText('button', 'Connect'))).click();
    await waitForFrame(driver, 'sys open (101)');
    // The peer sends 64 KiB frames as fast as TCP takes them, for as long as this waits.
    await new Promise((resolve) => setTimeout(resolve, 12000));
    // This suite's own app (other suites' apps may run beside it).
    const pid = app.processes().find((p) => commandName(p) === 'qm-vaviz');
    const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
    assert.ok(rss < 400 * 1024 * 1024, `the app grew to ${rss} bytes under the flood`);
    await saveScreenshot(driver, 'tools-websocket-flood.png');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitForLog(driver, /^WS closed · .+ · \d+ frames · .+\/flood$/);
  });
});
