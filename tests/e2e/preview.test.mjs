// Hostile answers in the HTML preview of the real window: an inline SVG whose
// `<use>` elements copy one shape a million times out of 1.2 KB, a 20 MB page,
// and file inputs clicked with the X server's own pointer (WebDriver would
// cancel a file chooser itself). The window keeps answering, the page process
// stays small, no chooser opens, and the user's open tabs, unsaved edit and
// console entries are all still there, also after the page process is killed.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { appBinary, commandName, descendants, differingPixels, domText, freshDataHome, pollUntil, running, saveScreen, saveScreenshot, screenPoint, seedWorkspace, signedIn, startFakeServer, waitFor } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const inPane = (xpath) => By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]${xpath}`);
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const xdotool = (...args) => spawnSync('xdotool', args, { env: process.env, encoding: 'utf8', timeout: 20000 });

// Ten `<use>` of the level below in every group, six levels: 10^6 copies of one square.
function useBomb(levels = 6) {
  const groups = ['<g id="l0"><rect width="4" height="4" fill="teal"/></g>'];
  for (let i = 1; i <= levels; i++) groups.push(`<g id="l${i}">${`<use href="#l${i - 1}" x="1"/>`.repeat(10)}</g>`);
  return `<!doctype html><p>bomb</p><svg width="300" height="200"><defs>${groups.join('')}</defs><use href="#l${levels}"/></svg>`;
}
const HUGE_CHARS = 20 * 1024 * 1024;
const hugePage = () => `<!doctype html><p>${'all work and no play '.repeat(HUGE_CHARS / 21 + 1)}`.slice(0, HUGE_CHARS);
const CHOOSER = '<!doctype html><p><label for="f">Pick a file for the upload</label></p><input id="f" type="file">';

const PAGES = {
  '/bomb': useBomb(),
  '/huge': hugePage(),
  '/chooser': CHOOSER,
};

async function startTarget() {
  const server = http.createServer((req, res) => {
    const page = PAGES[req.url];
    res.writeHead(200, { 'Content-Type': page ? 'text/html; charset=utf-8' : 'application/json' });
    res.end(page ?? JSON.stringify({ path: req.url }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

const request = (id, name, url) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] });

// The resident memory of a process in MiB, 0 once it is gone.
function rssMiB(pid) {
  try {
    return Number(/^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0) / 1024;
  } catch {
    return 0;
  }
}

describe('hostile answers in the HTML preview', () => {
  let server;
  let target;
  let app;
  const dataHome = freshDataHome();
  const pages = () => app.processes().filter((pid) => commandName(pid) === 'WebKitWebProces' && running(pid));
  const pageMemory = () => Math.max(0, ...pages().map(rssMiB));

  before(async () => {
    [server, target] = await Promise.all([startFakeServer(), startTarget()]);
    const requests = [
      request('one', 'One', `${target.url}/one`),
      request('two', 'Two', `${target.url}/two`),
      request('bomb', 'Bomb', `${target.url}/bomb`),
      request('huge', 'Huge', `${target.url}/huge`),
      request('chooser', 'Chooser', `${target.url}/chooser`),
    ];
    seedWorkspace(dataHome, { collections: [{ id: 'c', name: 'Hostile', requests }], environments: [], history: [], globals: [] });
    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('One'));
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.stop();
  });

  async function openAndSend(name) {
    const driver = app.driver;
    await (await waitFor(driver, rowOf(name))).click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 10000);
    await (await waitFor(driver, inPane(`//button[contains(@class,'send') and normalize-space()='Send']`))).click();
    await waitFor(driver, `${PANE} .resppane .resphead .status`, 30000);
  }

  async function showPreview(name) {
    await openAndSend(name);
    const toggle = await waitFor(app.driver, inPane(`//div[@class='resphead']//button[normalize-space()='Preview']`));
    await toggle.click();
    return waitFor(app.driver, `${PANE} iframe.htmlpreview`);
  }

  // What the user would lose: the tabs, which of them holds an unsaved edit and its URL, the console's lines.
  const workState = () =>
    app.driver.executeScript(`return {
      tabs: [...document.querySelectorAll('.tab .tname')].map((t) => t.textContent),
      dirty: [...document.querySelectorAll('.tab.dirty .tname')].map((t) => t.textContent),
      drafted: document.querySelector('.tabpane:not([hidden]) .url')?.value ?? null,
      console: [...document.querySelectorAll('.logrow')].map((r) => r.querySelector('.tag').textContent + ' ' + r.querySelector('.logmsg').textContent),
    }`);

  it('draws a <use> bomb and a 20 MB page in bounded memory, and the window keeps answering', async () => {
    const driver = app.driver;
    await openAndSend('One');
    await openAndSend('Two');
    await (await waitFor(driver, `${PANE} .url`)).sendKeys('?unsaved=1');
    await waitFor(driver, '.tab.dirty');
    const start = pageMemory();

    const frame = await showPreview('Bomb');
    await driver.wait(async () => (await domText(driver, `${PANE} .previewnote`)) === '61 SVG <use> elements are not drawn in the preview.', 10000);
    await driver.switchTo().frame(frame);
    assert.equal(await domText(driver, 'p'), 'bomb');
    assert.equal((await driver.findElements(By.css('use'))).length, 0);
    await driver.switchTo().defaultContent();
    await saveScreenshot(driver, 'preview-use-bomb.png');
    const afterBomb = pageMemory();

    await showPreview('Huge');
    await driver.wait(
      async () => (await domText(driver, `${PANE} .previewnote`)) === 'The preview shows the first 524,288 of 20,971,520 characters. Source shows the whole body.',
      30000,
    );
    await saveScreenshot(driver, 'preview-huge.png');
    const afterHuge = pageMemory();
    // The window still answers a click: the source comes back, and the preview again.
    await (await waitFor(driver, inPane(`//div[@class='resphead']//button[normalize-space()='Source']`))).click();
    await waitFor(driver, `${PANE} .respfind`);
    // A runaway grows by some 100 MiB a second; a bounded preview keeps well inside 1 GiB more than at the start.
    for (const [what, mib] of [['the bomb', afterBomb], ['the 20 MB page', afterHuge]]) {
      assert.ok(mib - start < 1024, `the page process grew from ${start.toFixed(0)} to ${mib.toFixed(0)} MiB with ${what}`);
    }
    const state = await workState();
    assert.deepEqual(state.tabs, ['One', 'Two', 'Bomb', 'Huge']);
    assert.deepEqual(state.dirty, ['Two']);
  });
});

// Outside WebDriver, which cancels a file chooser itself and ends its session when the page
// process ends: the points a user would click are measured in a window driven by WebDriver,
// then the app is started on its own (signed in through the session the keyring kept) and used
// with the X server's own pointer and keys only, and compared on the screen.
describe('file inputs and a killed page process, with the real pointer', () => {
  let server;
  let target;
  let window;
  let log = '';
  const dataHome = freshDataHome();
  const points = {};
  const regions = {};
  const shots = {}; // the measured window's screens, after the send and with the preview
  const ROW_NAMES = ['One', 'Two', 'Chooser'];
  const pages = () => descendants(window.pid).filter((pid) => commandName(pid) === 'WebKitWebProces' && running(pid));
  const refusals = () => log.split('\n').filter((l) => l === 'qm-vaviz: refused a file chooser the page did not ask for').length;
  const click = ({ x, y }) => xdotool('mousemove', String(x), String(y), 'click', '1');
  const crop = (r) => `${r.width}x${r.height}+${r.x}+${r.y}`;
  // Waits until the region of the screen looks as it did in the measured window.
  const looksLike = (reference, region, what) =>
    pollUntil(() => differingPixels(saveScreen('preview-outside-now.png'), reference, crop(region)) < 50, `${what} is not drawn`, 250);

  before(async () => {
    [server, target] = await Promise.all([startFakeServer(), startTarget()]);
    const requests = ROW_NAMES.map((name) => request(name.toLowerCase(), name, `${target.url}/${name.toLowerCase()}`));
    seedWorkspace(dataHome, { collections: [{ id: 'c', name: 'Hostile', requests }], environments: [], history: [], globals: [] });
    const app = await signedIn(server, dataHome);
    const driver = app.driver;
    try {
      const screenRect = async (el) => {
        const [x, y, width, height] = await driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height]', el);
        const at = await screenPoint(driver, x, y);
        return { x: at.x, y: at.y, width: Math.round(width), height: Math.round(height) };
      };
      const centre = (r, dx = r.width / 2) => ({ x: Math.round(r.x + Math.min(dx, r.width / 2)), y: Math.round(r.y + r.height / 2) });
      for (const name of ROW_NAMES) {
        regions[name] = await screenRect(await waitFor(driver, rowOf(name)));
        points[name] = centre(regions[name], 30);
      }
      await (await waitFor(driver, rowOf('Chooser'))).click();
      const send = await waitFor(driver, inPane(`//button[contains(@class,'send') and normalize-space()='Send']`));
      points.send = centre(await screenRect(send));
      regions.url = await screenRect(await waitFor(driver, `${PANE} .url`));
      points.url = centre(regions.url);
      regions.tabs = await screenRect(await waitFor(driver, '.tabsbar'));
      await send.click();
      const toggle = await waitFor(driver, inPane(`//div[@class='resphead']//button[normalize-space()='Preview']`));
      regions.toggle = await screenRect(toggle);
      points.toggle = centre(regions.toggle);
      await saveScreenshot(driver, 'preview-outside-measured.png');
      shots.sent = saveScreen('preview-outside-sent.png');
      await toggle.click();
      const frame = await waitFor(driver, `${PANE} iframe.htmlpreview`);
      const box = await screenRect(frame);
      await driver.switchTo().frame(frame);
      for (const [key, css] of [['input', '#f'], ['label', 'label']]) {
        // Where it stands in the frame, moved to the frame's place on the screen.
        const [x, y, width, height] = await driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height]', await waitFor(driver, css));
        regions[key] = { x: Math.round(box.x + x), y: Math.round(box.y + y), width: Math.round(width), height: Math.round(height) };
        points[key] = centre(regions[key], 40);
      }
      await driver.switchTo().defaultContent();
      shots.shown = saveScreen('preview-outside-shown.png');
      regions.console = await screenRect(await waitFor(driver, '.console-list'));
      regions.row = await screenRect(await waitFor(driver, '.logrow'));
    } finally {
      await app.quit();
    }
    window = spawn(appBinary, [], { env: { ...process.env, XDG_DATA_HOME: dataHome, VAVIZ_VAULT_API_BASE: server.base }, stdio: ['ignore', 'ignore', 'pipe'] });
    window.stderr.on('data', (chunk) => (log += chunk.toString()));
    await pollUntil(() => pages().length > 0, 'the window has a page process');
  });
  after(() => {
    window?.kill('SIGKILL');
    server?.stop();
    target?.stop();
  });

  // A click on the frame's file input, and on its label, would open GTK's "Select File" over the window.
  it('opens no file chooser for a file input in the preview or its label', async () => {
    await looksLike(shots.sent, regions.One, 'the signed-in window');
    click(points.Chooser);
    await looksLike(shots.sent, regions.url, "the Chooser tab's URL");
    click(points.send);
    await looksLike(shots.sent, regions.toggle, 'the answer');
    click(points.toggle);
    await looksLike(shots.shown, regions.input, 'the preview');
    for (const key of ['input', 'label']) {
      const before = refusals();
      click(points[key]);
      await pollUntil(() => refusals() > before, `the click on the ${key} reached no file chooser`);
      saveScreen(`preview-outside-${key}-clicked.png`);
      assert.equal(xdotool('search', '--onlyvisible', '--name', 'Select File').stdout.trim(), '', `a file chooser opened for the ${key}`);
    }
    assert.equal(window.exitCode, null, 'the app still runs');
  });

  it('keeps the open tabs, the unsaved edit and the console entries when the page process is killed', async () => {
    // Each click is followed by what it changes on the screen: the URL of the tab it opens, the console's first row.
    const firstRow = { ...regions.row, x: regions.console.x, width: regions.console.width };
    const changing = async (region, action, what) => {
      const was = saveScreen('preview-outside-was.png');
      action();
      await pollUntil(() => differingPixels(saveScreen('preview-outside-now.png'), was, crop(region)) > 50, what, 250);
    };
    for (const name of ['One', 'Two']) {
      await changing(regions.url, () => click(points[name]), `the ${name} tab did not open`);
      await changing(firstRow, () => click(points.send), `the ${name} request was not sent`);
    }
    // An unsaved edit in the tab shown: the URL field's text, longer.
    click(points.url);
    xdotool('key', 'End');
    xdotool('type', '--delay', '20', '?unsaved=1');
    // Drawn once two screens a moment apart agree, and kept once the page has written it down.
    let before = saveScreen('preview-outside-before.png');
    await pollUntil(() => {
      const next = saveScreen('preview-outside-before-next.png');
      const steady = differingPixels(before, next) < 200;
      before = next;
      return steady;
    }, 'the window is drawn', 500);
    before = saveScreen('preview-outside-before-kill.png');
    const killed = pages();
    for (const pid of killed) process.kill(pid, 'SIGKILL');
    await pollUntil(() => log.includes("qm-vaviz: the page's process crashed; loading the page again"), 'the crash is logged');
    await pollUntil(() => pages().some((pid) => !killed.includes(pid)), 'a new page process runs');
    // The page drawn again: a line on top of the console says why. The tabs bar with its three tabs
    // and the unsaved mark, and the edited URL, are as they were; the console's three entries come
    // back one row lower.
    // Inside the URL field's border, which the focus no longer marks (a caret is a few pixels).
    const urlText = { x: regions.url.x + 4, y: regions.url.y + 4, width: regions.url.width - 8, height: regions.url.height - 8 };
    const rows = { x: regions.console.x, y: regions.row.y, width: regions.console.width, height: regions.row.height * 3 };
    const lower = { ...rows, y: rows.y + regions.row.height };
    await pollUntil(() => {
      const now = saveScreen('preview-outside-after.png');
      return differingPixels(now, before, crop({ ...rows, height: regions.row.height })) > 50 && differingPixels(now, before, crop(lower), crop(rows)) < 50;
    }, 'the console entries did not come back under a line that says why the page was loaded again', 500);
    const after = saveScreen('preview-outside-after.png');
    assert.ok(differingPixels(after, before, crop(regions.tabs)) < 50, 'the tabs did not come back');
    assert.ok(differingPixels(after, before, crop(urlText)) < 50, 'the unsaved edit did not come back');
    assert.equal(window.exitCode, null, 'the app still runs');
  });
});
