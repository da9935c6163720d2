// WebKit's own context menu and downloads in the real window. A real
// right-click (the X server's pointer, not a synthesised event) on links in the
// response preview and the visualizer frames, then every choice the menu offers,
// by keyboard and by mouse; and downloads started in other ways. Whatever is
// chosen, nothing is fetched past the native engine, no file appears in or
// disappears from the home folder (which holds a file of each link's download
// name), and the page stays: its unsaved tab is still there.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { domText, freshDataHome, geometry, mainWindow, pollUntil, saveScreen, screenPoint, seedWorkspace, signedIn, startFakeServer, waitFor } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const inPane = (xpath) => By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]${xpath}`);
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args) => spawnSync('xdotool', args, { env: process.env, encoding: 'utf8', timeout: 20000 });

// Names a download would take, each present in the home folder before the app starts.
const KEPT_FILES = { 'report.txt': 'report kept\n', 'index.html': 'index kept\n', 'pixel.png': 'pixel kept\n' };
const FILLER = 'report '.repeat(240);
// A 1 × 1 PNG, drawn large: the image items of the menu show over it.
const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const APP_PAGE = 'plorvex://localhost/index.html';

// What the target serves: HTML bodies shown in the preview frame, JSON bodies
// shown through each request's visualizer template, and a file offered as an attachment.
const pages = (report) => ({
  '/page/plain': `<!doctype html><a href="${report}">${FILLER}</a>`,
  '/page/top': `<!doctype html><a href="${APP_PAGE}" target="_top">${FILLER}</a>`,
  '/page/blank': `<!doctype html><a href="${report}" target="_blank" download="report.txt">${FILLER}</a>`,
  '/page/image': `<!doctype html><a href="${APP_PAGE}" download="pixel.png"><img alt="" width="600" height="160" src="${PIXEL}"></a>`,
});
const visualized = (report) => ({
  '/data/top': { url: report, text: FILLER },
  '/data/app': { url: APP_PAGE, text: FILLER },
});
const TEMPLATES = {
  '/data/top': '<a href="{{url}}" target="_top">{{text}}</a>',
  '/data/app': '<a href="{{url}}" download="index.html">{{text}}</a>',
};

async function startTarget() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ path: req.url });
    const base = `http://127.0.0.1:${server.address().port}`;
    const page = pages(`${base}/report.txt`)[req.url];
    if (page) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(page);
    }
    const data = visualized(`${base}/report.txt`)[req.url];
    if (data) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(data));
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Disposition': 'attachment; filename="report.txt"' });
    res.end('fetched by the web view\n');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, stop: () => server.close() };
}

// Every file under `dir` with its bytes, as a sorted list.
function snapshot(dir, prefix = '') {
  const entries = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    const rel = path.join(prefix, name);
    if (statSync(full).isDirectory()) entries.push([rel + '/', ''], ...snapshot(full, rel));
    else entries.push([rel, readFileSync(full, 'latin1')]);
  }
  return entries;
}

// ---- the real pointer and the menu ----

// The windows of the app on the display besides the main one: an open menu.
function popups(main) {
  const found = xdotool('search', '--onlyvisible', '--classname', 'qm-vaviz').stdout.trim().split('\n').filter(Boolean);
  return found.filter((id) => id !== main).map((id) => ({ id, ...geometry(id) })).filter((g) => g.width > 10 && g.height > 10);
}

// A point on the frame's link (its first image, when it has one), in page coordinates.
async function linkPoint(driver, frame) {
  const box = await driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [r.x, r.y]', frame);
  await driver.switchTo().frame(frame);
  try {
    const target = (await driver.findElements(By.css('a img')))[0] ?? (await driver.findElement(By.css('a')));
    const r = await driver.executeScript('const r = arguments[0].getClientRects()[0]; return [r.x, r.y, r.width, r.height]', target);
    return { x: box[0] + r[0] + Math.min(r[2] / 2, 80), y: box[1] + r[1] + r[3] / 2 };
  } finally {
    await driver.switchTo().defaultContent();
  }
}

async function openMenuAt(point) {
  xdotool('mousemove', String(point.x), String(point.y), 'click', '3');
  return pollUntil(() => popups(point.main)[0], 'no menu opened at the right-click');
}

function shootMenu(menu, name) {
  saveScreen(name, `${menu.width + 80}x${menu.height + 80}+${Math.max(0, menu.x - 40)}+${Math.max(0, menu.y - 40)}`);
}

// The ways of choosing what the menu offers: the nth item by keyboard (past the
// last one the keys come round to the first again), and the first row by mouse.
const CHOICES = [
  ...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({ name: `item ${n} by keyboard`, pick: () => xdotool('key', ...Array(n).fill('Down'), 'Return') })),
  { name: 'the first row by mouse', pick: (menu) => xdotool('mousemove', String(menu.x + 30), String(menu.y + 16), 'click', '1') },
];

describe("WebKit's own context menu and downloads", () => {
  let server;
  let target;
  let app;
  const dataHome = freshDataHome();
  const home = mkdtempSync(path.join(tmpdir(), 'qm-vaviz-home-'));
  let homeBefore;
  const request = (id, name, url, extra = {}) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [], ...extra });

  before(async () => {
    for (const [name, text] of Object.entries(KEPT_FILES)) writeFileSync(path.join(home, name), text);
    homeBefore = snapshot(home);
    [server, target] = await Promise.all([startFakeServer(), startTarget()]);
    const requests = [
      ...Object.keys(pages('')).map((p) => request(p, `Preview ${p.split('/')[2]}`, `${target.url}${p}`)),
      ...Object.keys(TEMPLATES).map((p) => request(p, `Visualize ${p.split('/')[2]}`, `${target.url}${p}`, { viz_template: TEMPLATES[p] })),
      request('draft', 'Draft', `${target.url}/page/plain`),
    ];
    seedWorkspace(dataHome, { collections: [{ id: 'c', name: 'Frames', requests }], environments: [], history: [], globals: [] });
    // The app's own folders lie outside the home folder, so all of it must stay as it was.
    const outside = (name) => mkdtempSync(path.join(tmpdir(), `qm-vaviz-${name}-`));
    app = await signedIn(server, dataHome, undefined, { env: { HOME: home, XDG_CONFIG_HOME: outside('config'), XDG_CACHE_HOME: outside('cache') } });
    const driver = app.driver;
    // An unsaved tab, and a mark that a reload of the page would wipe.
    await (await waitFor(driver, rowOf('Draft'))).click();
    await (await waitFor(driver, `${PANE} .url`)).sendKeys('&unsaved=1');
    await waitFor(driver, '.tab.dirty');
    await driver.executeScript('window.__kept = "still this page"');
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.stop();
  });

  const refusals = () => app.stderr().split('\n').filter((l) => l.startsWith('qm-vaviz: refused'));
  // The native engine fetches only the bodies; each link leads elsewhere.
  const byWebView = () => target.seen.filter((r) => !/^\/(page|data)\//.test(r.path));

  async function assertNothingHappened(what) {
    const driver = app.driver;
    assert.equal(await driver.executeScript('return window.__kept ?? null'), 'still this page', `${what}: the page was loaded again`);
    assert.equal((await driver.findElements(By.css('.tab.dirty'))).length, 1, `${what}: the unsaved tab is gone`);
    assert.deepEqual(byWebView(), [], `${what}: the web view fetched something itself`);
    assert.deepEqual(snapshot(home), homeBefore, `${what}: the home folder changed`);
  }

  async function showFrame(name) {
    const driver = app.driver;
    await (await waitFor(driver, rowOf(name))).click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 10000);
    await (await waitFor(driver, inPane(`//button[contains(@class,'send') and normalize-space()='Send']`))).click();
    await waitFor(driver, `${PANE} .resppane .resphead .status`, 15000);
    if (name.startsWith('Preview')) {
      // The pane keeps showing the preview once chosen (its toggle then reads "Source").
      const toggle = await waitFor(driver, inPane(`//div[@class='resphead']//button[normalize-space()='Preview' or normalize-space()='Source']`));
      if ((await toggle.getText()).trim() === 'Preview') await toggle.click();
      return waitFor(driver, `${PANE} iframe.htmlpreview`);
    }
    await (await waitFor(driver, inPane(`//div[@class='resptabs']/button[starts-with(normalize-space(), 'Visualize')]`))).click();
    return waitFor(driver, `${PANE} iframe.vizframe`);
  }

  const FRAMES = [...Object.keys(pages('')).map((p) => `Preview ${p.split('/')[2]}`), ...Object.keys(TEMPLATES).map((p) => `Visualize ${p.split('/')[2]}`)];
  for (const name of FRAMES) {
    it(`offers nothing that loads, opens or downloads on a link in "${name}", however it is chosen`, async () => {
      const driver = app.driver;
      const frame = await showFrame(name);
      const point = await screenPoint(driver, ...Object.values(await linkPoint(driver, frame)));
      for (const [i, choice] of CHOICES.entries()) {
        const refused = refusals().length;
        const menu = await openMenuAt(point);
        if (i === 0) shootMenu(menu, `context-menu-${name.toLowerCase().replace(/ /g, '-')}.png`);
        choice.pick(menu);
        await pollUntil(() => popups(point.main).length === 0, `${choice.name}: the menu stayed open`);
        assert.deepEqual(refusals().slice(refused), [], `${choice.name}: the menu offered a navigation or a download`);
        await assertNothingHappened(`${name}, ${choice.name}`);
      }
      // What a fetch or a download would have done by now.
      await pause(1000);
      await assertNothingHappened(name);
    });
  }

  it('refuses every download and every new page, however the page or a frame starts it', async () => {
    const driver = app.driver;
    // In the page's own world, as a script of it gone astray would: links with a
    // download name (the names a home folder holds, and ones that climb out of
    // it), followed by a click, and navigations to what can only be saved.
    const hrefs = [APP_PAGE, 'plorvex://localhost/', `plorvex://localhost/assets/none.bin`, 'data:application/octet-stream;base64,ZXZpbA==', 'data:text/plain,evil', 'blob:'];
    const names = ['report.txt', 'index.html', '../report.txt', '/tmp/report.txt', ''];
    const attempts = [
      ...hrefs.flatMap((href) =>
        names.map((name) => ({
          name: `a click on ${href} to download as "${name}"`,
          script: `const a = document.createElement('a');
                   a.href = arguments[0] === 'blob:' ? URL.createObjectURL(new Blob(['evil'], { type: 'application/octet-stream' })) : arguments[0];
                   a.download = arguments[1]; document.body.append(a); a.click(); a.remove();`,
          args: [href, name],
        })),
      ),
      { name: 'the location set to an attachment', script: `location.href = 'data:application/octet-stream;base64,ZXZpbA=='` },
      { name: 'the location set to the page again', script: `location.href = arguments[0] + '?again'`, args: [APP_PAGE] },
      { name: 'a reload', script: 'location.reload()' },
      // The page's own policy stops these before they reach the window.
      { name: 'a frame of an attachment', script: `const f = document.createElement('iframe'); f.src = 'data:application/octet-stream,evil'; document.body.append(f)`, blocked: true },
      { name: 'a frame of a download', script: `const f = document.createElement('iframe'); f.src = 'blob:' + URL.createObjectURL(new Blob(['evil'])); document.body.append(f)`, blocked: true },
    ];
    for (const attempt of attempts) {
      const refused = refusals().length;
      await driver.executeScript(attempt.script, ...(attempt.args ?? []));
      if (attempt.blocked) await pause(1000);
      else await pollUntil(() => refusals().length > refused, `${attempt.name}: not refused`);
      await assertNothingHappened(attempt.name);
    }

    // In the frames, a real click and a middle click on each link (to the top
    // frame, to a new window, with a download name).
    const main = mainWindow();
    for (const name of FRAMES.filter((f) => f !== 'Preview plain')) {
      for (const button of ['1', '2']) {
        const frame = await showFrame(name);
        const point = await screenPoint(driver, ...Object.values(await linkPoint(driver, frame)));
        xdotool('mousemove', String(point.x), String(point.y), 'click', button);
        await pause(1000);
        assert.deepEqual(popups(main), [], `${name}: a window opened`);
        await assertNothingHappened(`${name}, button ${button}`);
      }
    }

    // The page still hears the window: quitting with the unsaved tab asks first.
    xdotool('key', '--clearmodifiers', 'ctrl+q');
    await waitFor(driver, '.modal.confirm');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'confirm')]//button[normalize-space()='Cancel']`))).click();
    await assertNothingHappened('quitting');
  });
});
