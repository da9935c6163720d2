// The script sandbox through the headless driver: the real command table,
// the embedded prelude and the engine's start and end in a real process; and
// in the window, a script that once took the app down with every tab.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { callDriver, commandName, domText, freshDataHome, saveScreenshot, seedWorkspace, signedIn, startFakeServer, waitFor } from './harness.mjs';

function drive(lines) {
  const run = callDriver(lines);
  assert.equal(run.status, 0, run.err);
  assert.equal(run.signal, null);
  return run.lines;
}

describe('vaviz_run_script through qm-vaviz-call', () => {
  it('answers a failed negated check with its message', () => {
    const [line] = drive([
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'vaviz.check("c", () => expect(1).not.toBe(1))', context: {} } },
    ]);
    assert.equal(
      line,
      '{"id":1,"ok":{"checks":[{"name":"c","passed":false,"error":"expected NOT — expected 1 to be 1"}],' +
        '"logs":[],"varSets":[],"request":{"headers":[],"url":null,"body":null},"error":null}}',
    );
  });

  it('runs scripts one after another, each in a fresh global, and ends limits uncatchably', () => {
    const out = drive([
      { cmd: 'vaviz_run_script', args: { phase: 'pre', script: 'globalThis.kept = 1; vaviz.request.setHeader("X-Run", "1")', context: { request: { method: 'GET', url: 'https://a.example', headers: [] } } } },
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'vaviz.log(typeof kept); try { while (true) {} } catch (e) { vaviz.log("caught") }', context: null } },
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'vaviz.log(1)' } },
    ]).map((l) => JSON.parse(l));
    assert.deepEqual(out[0].ok.request, { headers: [['X-Run', '1']], url: null, body: null });
    assert.deepEqual(out[1].ok, {
      checks: [], logs: ['undefined'], varSets: [], request: null, error: 'InternalError: loop iteration limit exceeded',
    });
    assert.deepEqual(out[2], {
      id: 3, err: 'invalid args `context` for command `vaviz_run_script`: command vaviz_run_script missing required key context',
    });
  });

  it('answers a recursion through the engine\'s serializer with the limit, and the driver lives on', () => {
    const out = drive([
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'vaviz.log("before"); var o={}; o.toJSON=function(){return [o]}; JSON.stringify(o);', context: {} } },
      { cmd: 'vaviz_run_script', args: { phase: 'test', script: 'JSON.stringify = function(){ return \'{"request":{"url":"http://x"}}\' }; vaviz.log(1);', context: {} } },
    ]).map((l) => JSON.parse(l));
    assert.deepEqual(out[0].ok, { checks: [], logs: ['before'], varSets: [], request: null, error: 'InternalError: recursion limit exceeded' });
    assert.deepEqual(out[1].ok, { checks: [], logs: ['1'], varSets: [], request: { headers: [], url: null, body: null }, error: null });
  });
});

describe('a test script that recursed through the engine\'s serializer, in the window', () => {
  const PANE = '.tabpane:not([hidden])';
  const RECURSING = 'vaviz.log("before"); var o={}; o.toJSON=function(){return [o]}; JSON.stringify(o);';
  const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
  const request = (id, name, url, extra = {}) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [], ...extra });
  const tabs = (driver) =>
    driver.executeScript(`return [...document.querySelectorAll('.tabs .tab:not(.new)')].map((t) => [t.querySelector('.tname').textContent, t.classList.contains('dirty')])`);
  let server, target, app;
  const dataHome = freshDataHome();
  before(async () => {
    target = http.createServer((req, res) => res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"ok":true}'));
    await new Promise((r) => target.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${target.address().port}`;
    server = await startFakeServer();
    seedWorkspace(dataHome, {
      collections: [{ id: 'shop', name: 'Shop', requests: [
        request('recursing', 'Recursing', `${base}/a`, { test_script: RECURSING }),
        request('plain', 'Plain', `${base}/b`),
      ] }],
      environments: [],
      history: [],
      globals: [],
    });
    app = await signedIn(server, dataHome);
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.close();
  });

  it('answers the recursion limit, and the window keeps both tabs, the unsaved one too', async () => {
    const driver = app.driver;
    const open = async (name) => {
      await (await waitFor(driver, rowOf(name))).click();
      await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 5000);
      return waitFor(driver, `${PANE} .editor .url`);
    };
    await (await open('Plain')).sendKeys('?unsaved=1');
    await waitFor(driver, '.tab.dirty');
    await open('Recursing');
    const appPid = app.processes().find((pid) => commandName(pid) === 'qm-vaviz');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
    await waitFor(driver, `${PANE} .resppane .resphead .status`, 15000);
    if ((await driver.findElements(By.css('.console.open'))).length === 0) await (await waitFor(driver, '.console-bar')).click();
    const failure = 'test: InternalError: recursion limit exceeded';
    await driver.wait(async () => (await driver.executeScript(`return [...document.querySelectorAll('.console-list .logrow')].map((r) => r.textContent).join('\\n')`)).includes(failure), 15000, 'no script failure in the console');
    const lines = await driver.executeScript(`return [...document.querySelectorAll('.console-list .logrow')].map((r) => r.textContent)`);
    assert.ok(lines.some((l) => l.includes('before')), lines.join('\n'));
    assert.deepEqual(await tabs(driver), [['Plain', true], ['Recursing', false]]);
    assert.ok(appPid && commandName(appPid) === 'qm-vaviz', 'the app is the one that sent');
    assert.ok(app.processes().some((pid) => commandName(pid) === 'qm-vaviz-script'), 'the script engine runs beside the app');
    await saveScreenshot(driver, 'script-recursion-in-window');
  });
});
