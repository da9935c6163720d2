// A crowded window at 1200 × 775: the environment strip with an environment,
// its variables being edited and the console open. In every state (a fresh
// request, a long JSON body typed at its end with real keys, after a send, a
// GraphQL request after its send) the request line (method, URL, Send) stays
// in view and uncovered, the variables panel shows its rows before its name
// and proxy, an empty response pane and an empty console keep no room, and
// "Introspect schema" is not clipped. Measured on the elements' boxes;
// screenshots go to tests/e2e/artifacts/crowded-*.png.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byText, painted, saveScreenshot, seedWorkspace, viewport, waitFor, withSignedInApp } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const xdotool = (...args) => spawnSync('xdotool', args, { env: process.env, encoding: 'utf8', timeout: 60000 });
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const JSON_BODY = JSON.stringify(Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`field${i}`, `value ${i}`])), null, 2);

const seed = (base) => ({
  collections: [
    {
      id: 'crowd',
      name: 'Crowd API',
      requests: [
        { id: 'create', name: 'Create', method: 'POST', url: `${base}/readyz?create`, headers: [['Content-Type', 'application/json']], params: [], body: JSON_BODY, body_type: 'json' },
        { id: 'graph', name: 'Graph', method: 'POST', url: `${base}/readyz?graph`, headers: [], params: [], body: '{"query":"{ __typename }","variables":{}}', body_type: 'graphql' },
      ],
    },
  ],
  environments: [{ id: 'dev', name: 'dev', vars: [['trace', 't-1'], ['size', '20'], ['region', 'eu'], ['tenant', 'acme'], ['user', 'ada']] }],
  history: [],
  globals: [],
});

/**
 * The boxes that matter, as the window shows them: for each element named, whether it lies
 * inside the window and inside every box that clips it, and whether it is the element at its own centre.
 */
function boxes(driver, named) {
  return driver.executeScript(
    `
    const out = {};
    for (const [name, css] of Object.entries(arguments[0])) {
      const el = document.querySelector(css);
      if (!el) { out[name] = { missing: true }; continue; }
      const r = el.getBoundingClientRect();
      let inside = r.top >= -0.5 && r.left >= -0.5 && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5;
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        const q = p.getBoundingClientRect();
        if (r.top < q.top - 0.5 || r.bottom > q.bottom + 0.5 || r.left < q.left - 0.5 || r.right > q.right + 0.5) inside = false;
      }
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      out[name] = { top: Math.round(r.top), bottom: Math.round(r.bottom), height: Math.round(r.height), inside, own: top === el || el.contains(top) };
    }
    return out;
  `,
    named,
  );
}

const REQUEST_LINE = {
  method: `${PANE} .reqbar select.method`,
  url: `${PANE} .reqbar .url`,
  send: `${PANE} .reqbar .sendgroup .send:not(.caret)`,
};

/** The request line is in the window, inside what clips it, and not covered. */
async function requestLineShown(driver, state) {
  const seen = await boxes(driver, REQUEST_LINE);
  for (const [part, box] of Object.entries(seen)) assert.ok(box.inside && box.own, `${state}: the request line's ${part} is out of view or covered: ${JSON.stringify(box)}`);
}

/** The first variable row of the editor is shown whole and above its name field and proxy. */
async function variableRowsFirst(driver, state) {
  const seen = await boxes(driver, { row: '.envpanel.variables .envrow input', name: '.envpanel.variables .envname', proxy: '.envpanel.variables .envproxy select' });
  assert.ok(seen.row.inside && seen.row.own, `${state}: no variable row is shown: ${JSON.stringify(seen.row)}`);
  assert.ok(seen.row.top < seen.name.top && seen.row.top < seen.proxy.top, `${state}: the settings come before the rows`);
}

describe('a crowded window at 1200 × 775', () => {
  const suite = withSignedInApp((server, dataHome) => seedWorkspace(dataHome, seed(server.base)));

  it('opens the environment strip, its variables editor and the console', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'envstrip')]//select/option[normalize-space()='dev']`))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'envstrip')]//button[normalize-space()='Edit']`))).click();
    await waitFor(driver, '.envpanel.variables .enveditor');
    assert.ok((await driver.findElements(By.css('.console.open'))).length === 1, 'the console is open');
  });

  it('a new request: the request line shows, the empty response pane and the empty console keep no room, the variables come first', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, '.foot .newreq')).click();
    await waitFor(driver, `${PANE} .resppane.empty`);
    await painted(driver);
    await saveScreenshot(driver, 'crowded-new-request.png');
    await requestLineShown(driver, 'a new request');
    await variableRowsFirst(driver, 'a new request');
    const seen = await boxes(driver, {
      response: `${PANE} .resppane.empty`,
      hint: `${PANE} .resppane.empty .hint`,
      list: '.console.open .console-list',
      empty: '.console.open .console-empty',
      bar: '.console.open .console-title',
    });
    assert.ok(seen.response.height <= seen.hint.height + 24, `the empty response pane keeps ${seen.response.height} px for a hint of ${seen.hint.height}`);
    assert.ok(seen.list.height <= 60, `the empty console's list keeps ${seen.list.height} px`);
    // Smaller, not gone: the console's bar and its one line are shown whole.
    for (const part of ['hint', 'empty', 'bar']) assert.ok(seen[part].inside && seen[part].own, `the ${part} is out of view: ${JSON.stringify(seen[part])}`);
  });

  it('a long JSON body typed at its end with real keys: the request line stays in view', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, rowOf('Create'))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[@role='tab' and starts-with(normalize-space(),'Body')]`))).click();
    const body = await waitFor(driver, `${PANE} textarea.bodytext`);
    await driver.executeScript('arguments[0].focus()', body);
    xdotool('windowfocus', '--sync', xdotool('search', '--onlyvisible', '--name', '^Plorvex API$').stdout.trim().split('\n')[0]);
    xdotool('key', '--clearmodifiers', '--delay', '60', 'ctrl+End', 'Return', 'space', 'space');
    await painted(driver);
    assert.equal(await driver.executeScript('return document.activeElement === arguments[0] && arguments[0].selectionStart === arguments[0].value.length', body), true, 'the caret is at the end of the body');
    await saveScreenshot(driver, 'crowded-json-body-end.png');
    await requestLineShown(driver, 'typing at the end of the body');
    await variableRowsFirst(driver, 'typing at the end of the body');
  });

  it('after a send: the request line stays in view', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, `${PANE} .reqbar .sendgroup .send:not(.caret)`)).click();
    await waitFor(driver, `${PANE} .resphead .status`, 20000);
    await painted(driver);
    await saveScreenshot(driver, 'crowded-after-send.png');
    await requestLineShown(driver, 'after a send');
    await variableRowsFirst(driver, 'after a send');
  });

  it('a GraphQL request after its send: "Introspect schema" is not clipped under the response header', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, rowOf('Graph'))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[@role='tab' and starts-with(normalize-space(),'Body')]`))).click();
    await waitFor(driver, byText('button', 'Introspect schema'));
    await (await waitFor(driver, `${PANE} .reqbar .sendgroup .send:not(.caret)`)).click();
    await waitFor(driver, `${PANE} .resphead .status`, 20000);
    await painted(driver);
    await saveScreenshot(driver, 'crowded-graphql-after-send.png');
    await requestLineShown(driver, 'a GraphQL request after its send');
    const seen = await boxes(driver, { introspect: `${PANE} .gqlhead button`, header: `${PANE} .resphead` });
    assert.ok(seen.introspect.inside && seen.introspect.own, `"Introspect schema" is clipped or covered: ${JSON.stringify(seen)}`);
    assert.ok(seen.introspect.bottom <= seen.header.top, 'it runs under the response header');
  });
});
