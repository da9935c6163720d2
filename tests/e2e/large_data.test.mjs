// The window with real-sized data: a tree too long to draw whole keeps only
// the rows near the rail's view and still opens, folds and offers its menus as
// a user scrolls; a large one-line JSON body shows a screen at a time, pretty
// printed, and find narrows it; a large body with a secret in it stays masked
// from the first piece drawn to the last view.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { domText, freshDataHome, menuEntries, rightClick, saveScreenshot, seedWorkspace, signedIn, startFakeServer, typeInto, waitFor, waitGone } from './harness.mjs';

const FOLDERS = 20;
const PER_FOLDER = 20;
const ITEMS = 20000;

const request = (id, name, url) => ({ id, name, method: 'GET', url, headers: [], params: [] });
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const folderOf = (name) => By.xpath(`//div[contains(@class,'folder-head')][.//span[@class='fname' and normalize-space()=${JSON.stringify(name)}]]`);
const PANE = '.tabpane:not([hidden])';

// One line of JSON, as servers send it: ITEMS records.
const BODY = JSON.stringify({ items: Array.from({ length: ITEMS }, (_, i) => ({ id: i, name: `item ${i}` })) });

// Built from parts so that no literal credential shape stands in the source.
const SECRET = 'AKIA' + 'IOSFODNN7EXAMPLE';
// A large body with the secret on its first screen, and again far down.
const SECRET_BODY = JSON.stringify({ key: SECRET, items: Array.from({ length: ITEMS }, (_, i) => ({ id: i, name: i === ITEMS - 7 ? SECRET : `item ${i}` })) });

async function startTarget() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    // At once, as a server on loopback sends it: most of it comes after the stream's events, with the answer.
    if (req.url === '/secret-at-once') return res.end(SECRET_BODY);
    if (req.url !== '/secret') return res.end(BODY);
    // In pieces a while apart, so that the window draws the body as it streams in.
    let at = 0;
    const more = () => {
      res.write(SECRET_BODY.slice(at, (at += 32 * 1024)));
      if (at < SECRET_BODY.length) setTimeout(more, 15);
      else res.end();
    };
    more();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

function seed(dataHome, target) {
  const folders = Array.from({ length: FOLDERS }, (_, f) => ({
    id: `f${f}`,
    name: `folder ${f}`,
    requests: Array.from({ length: PER_FOLDER }, (_, r) => request(`r${f}-${r}`, `request ${f}.${r}`, `${target.url}/${f === 0 && r === 2 ? 'secret' : f === 0 && r === 3 ? 'secret-at-once' : 'items'}`)),
    folders: [],
  }));
  seedWorkspace(dataHome, { collections: [{ id: 'big', name: 'Big', requests: [], folders }], environments: [], history: [], globals: [] });
}

const drawnRows = (driver) => driver.executeScript(`return document.querySelectorAll('.tree .req').length`);

describe('a long tree and a large body', () => {
  let server;
  let target;
  let app;
  before(async () => {
    server = await startFakeServer();
    target = await startTarget();
    const dataHome = freshDataHome();
    seed(dataHome, target);
    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('request 0.0'));
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.stop();
  });

  it('draws only the rows near the view, and the rows further down once scrolled to', async () => {
    const driver = app.driver;
    const drawn = await drawnRows(driver);
    assert.ok(drawn > 0 && drawn < FOLDERS * PER_FOLDER / 2, `${drawn} of ${FOLDERS * PER_FOLDER} rows drawn`);
    assert.equal((await driver.findElements(rowOf('request 19.19'))).length, 0);

    await driver.executeScript(`const box = document.querySelector('.railscroll'); box.scrollTop = box.scrollHeight;`);
    const last = await waitFor(driver, rowOf('request 19.19'));
    await saveScreenshot(driver, 'large-tree-end.png');
    assert.equal((await driver.findElements(rowOf('request 0.0'))).length, 0);
    await last.click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'request 19.19', 5000);

    await rightClick(driver, rowOf('request 19.18'));
    assert.ok((await menuEntries(driver)).includes('Open'));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, '.ctxmenu');
  });

  it('folds a folder of the long tree and opens it again', async () => {
    const driver = app.driver;
    await driver.executeScript(`document.querySelector('.railscroll').scrollTop = 0`);
    await (await waitFor(driver, folderOf('folder 0'))).click();
    await waitGone(driver, '.tree .req[data-id="r0-0"]');
    await waitFor(driver, folderOf('folder 1'));
    await (await waitFor(driver, folderOf('folder 0'))).click();
    await waitFor(driver, rowOf('request 0.0'));
  });

  it('shows a large one-line body a screen at a time, pretty printed, and find narrows it', async () => {
    const driver = app.driver;
    await (await waitFor(driver, rowOf('request 0.1'))).click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'request 0.1', 5000);
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
    const note = await waitFor(driver, `${PANE} .windownote`, 20000);
    // Pretty printed: one line per brace and member.
    assert.match(await note.getText(), /^Showing [\d,]+ lines in a scrolling window\./);
    const lines = Number((await note.getText()).match(/Showing ([\d,]+) lines/)[1].replace(/,/g, ''));
    assert.ok(lines > ITEMS * 4, `${lines} lines`);
    const shown = await domText(driver, `${PANE} .respbody.virt .vwin`);
    assert.ok(shown.startsWith('{\n  "items": [\n    {\n      "id": 0,'), shown.slice(0, 80));
    assert.ok(shown.length < 20000, 'only a window of the body is in the page');
    await saveScreenshot(driver, 'large-body.png');
    // Scrolled to its end, the last records are drawn as they were printed.
    await driver.executeScript(`const box = document.querySelector('.tabpane:not([hidden]) .respbody.virt .vscroll'); box.scrollTop = box.scrollHeight;`);
    const last = `      "id": ${ITEMS - 1},\n      "name": "item ${ITEMS - 1}"\n    }\n  ]\n}`;
    await driver.wait(async () => (await domText(driver, `${PANE} .respbody.virt .vwin`)).endsWith(last), 10000);
    await saveScreenshot(driver, 'large-body-end.png');
    await driver.executeScript(`document.querySelector('.tabpane:not([hidden]) .respbody.virt .vscroll').scrollTop = 0;`);

    await typeInto(driver, `${PANE} input[aria-label="Find in response"]`, 'item 12345');
    await driver.wait(async () => (await domText(driver, `${PANE} pre.respbody`)) === '      "name": "item 12345"', 10000);
  });

  it('keeps a secret of a large body masked from the first piece drawn to the last view, and finds in the masked text', async () => {
    const driver = app.driver;
    for (const [name, streamed] of [['request 0.2', true], ['request 0.3', false]]) {
      await (await waitFor(driver, rowOf(name))).click();
      await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 5000);
      // Every change of the page and every frame is looked at for the secret in the clear.
      await driver.executeScript(`
        window.__seen = { leaked: false, checks: 0 };
        const look = () => {
          window.__seen.checks++;
          if (document.body.textContent.includes(arguments[0])) window.__seen.leaked = true;
        };
        window.__watch = new MutationObserver(look);
        window.__watch.observe(document.body, { subtree: true, childList: true, characterData: true });
        const frame = () => { look(); if (window.__watch) requestAnimationFrame(frame); };
        requestAnimationFrame(frame);`, SECRET);
      await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
      if (streamed) await waitFor(driver, `${PANE} .streamview`, 10000);
      await waitFor(driver, `${PANE} .windownote`, 20000);
      await waitFor(driver, `${PANE} .sentinel`);
      const shown = await domText(driver, `${PANE} .respbody.virt .vwin`);
      assert.ok(shown.startsWith('{\n  "key": "[AWS access key AKIA…MPLE]",'), `${name}: ${shown.slice(0, 80)}`);

      await typeInto(driver, `${PANE} input[aria-label="Find in response"]`, 'aws access');
      await driver.wait(async () => (await domText(driver, `${PANE} pre.respbody:not([data-find-pending])`)) === '  "key": "[AWS access key AKIA…MPLE]",\n      "name": "[AWS access key AKIA…MPLE]"', 10000, `${name}: the secret far down was not found masked`);
      if (streamed) await saveScreenshot(driver, 'large-body-secret.png');
      const seen = await driver.executeScript(`window.__watch.disconnect(); window.__watch = null; return window.__seen;`);
      assert.ok(seen.checks > 10, `${name}: ${seen.checks} looks`);
      assert.equal(seen.leaked, false, `${name}: the secret showed in the clear`);
    }
  });
});
