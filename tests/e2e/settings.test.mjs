// The Settings dialog, the updates panel, the collection copilot and the
// thinking animations in the real app, against the fake Quillmarn server, the
// fake model server and a fake update feed on loopback.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { Select } from 'selenium-webdriver/lib/select.js';
import { FEED_HOST, FEED_PATH, startFakeFeed } from './fake_feed.mjs';
import {
  byText,
  callDriver,
  domText,
  freshDataHome,
  pollUntil,
  rightClick,
  saveScreenshot,
  signedIn,
  startFakeProvider,
  startFakeServer,
  textOf,
  typeInto,
  waitFor,
} from './harness.mjs';

const APP_DIR = 'com.quillmarn.PlorvexApi';
const settingsFile = (dataHome) => path.join(dataHome, APP_DIR, 'vaviz-settings.json');

// Secrets placed where the collection summary carries text: a query string, a
// literal of a secret-marked variable, a header line and a JSON member.
const CANARIES = ['CANARY-Q1', 'CANARY-S2', 'CANARY-H3', 'CANARY-J4'];
const request = (id, name, url) => ({ id, name, method: 'GET', url, headers: [], params: [] });
const WORKSPACE = {
  collections: [
    {
      id: 'shop',
      name: 'Shop',
      requests: [
        request('r1', 'List items', 'https://shop.example/items?api_key=CANARY-Q1&page=2'),
        request('r2', 'Hidden path', 'https://shop.example/by/CANARY-S2'),
        request('r3', 'Authorization: Bearer CANARY-H3', 'https://shop.example/auth'),
        request('r4', '{"client_secret": "CANARY-J4"}', 'https://shop.example/json'),
      ],
    },
  ],
  environments: [{ id: 'e1', name: 'Prod', vars: [['path_key', 'CANARY-S2']], meta: { path_key: { secret: true } } }],
  history: [],
  globals: [],
};

const sse = (...pieces) =>
  pieces.map((content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`).join('') + 'data: [DONE]\n\n';

function prepare(dataHome, settings) {
  mkdirSync(path.join(dataHome, APP_DIR), { recursive: true });
  writeFileSync(settingsFile(dataHome), JSON.stringify(settings));
  const run = callDriver([{ cmd: 'store_save', args: { doc: WORKSPACE } }], { XDG_DATA_HOME: dataHome });
  assert.equal(run.status, 0, run.err);
}

const row = (label) => By.xpath(`//label[contains(@class,'set-row')][span[normalize-space()=${JSON.stringify(label)}]]/input`);
const tab = (id) => By.css(`.settings-tabs [data-tab=${id}]`);

async function click(driver, locator) {
  await (await waitFor(driver, locator)).click();
}

/** Opens Settings from the top bar once its fields show the loaded document. */
async function openSettings(driver, loadedLoader) {
  await click(driver, '.topbar .settingsbtn');
  await waitFor(driver, `.settings-dialog .loader-option[data-loader=${loadedLoader}][aria-pressed=true]`);
}

function dotsAnimation(driver) {
  return driver.executeScript(`return getComputedStyle(document.querySelector('.thinking-dots .dots i')).animationName`);
}

describe('settings and the AI copilots in the window', () => {
  let server;
  let provider;
  let app;
  const dataHome = freshDataHome();
  before(async () => {
    server = await startFakeServer();
    provider = await startFakeProvider();
    prepare(dataHome, { loader: 'benny', request_defaults: { timeout_ms: 5000 } });
    app = await signedIn(server, dataHome);
  });
  after(async () => {
    await app?.quit();
    provider?.stop();
    server?.stop();
    // The keyring outlives this suite: the provider secret stored above goes.
    assert.equal(callDriver([{ cmd: 'ai_set_secret', args: { secret: '' } }], { XDG_DATA_HOME: dataHome }).status, 0);
  });

  it('pulls the model list, saves the six keys and keeps the stored key with its address', async () => {
    const { driver } = app;
    await openSettings(driver, 'benny');
    await click(driver, '.loader-option[data-loader=dots]');
    await waitFor(driver, '.thinking[data-mascot=dots][data-motion=full]');
    assert.equal(await dotsAnimation(driver), 'thinking-hop');

    await click(driver, tab('ai'));
    await click(driver, byText('button', 'Other'));
    await click(driver, byText('button', 'OpenAI-compatible'));
    await typeInto(driver, row('Base URL'), provider.base);
    await click(driver, byText('button', 'API key'));
    await typeInto(driver, row('API key'), 'sk-e2e-secret');
    await provider.answer({ method: 'GET', path: '/v1/models', body: JSON.stringify({ data: [{ id: 'text-Embedding-3' }, { id: 'gpt-chat' }] }) });
    await click(driver, byText('button', 'Connect & pull models'));
    assert.equal(await textOf(driver, '.settings-status.ok'), 'Connected — 2 models available.');
    assert.equal(await new Select(await waitFor(driver, '.ai-provider select')).getFirstSelectedOption().then((o) => o.getText()), 'gpt-chat');
    const [list] = await provider.requests();
    assert.equal(list.target, '/v1/models');
    assert.deepEqual(list.headers.filter(([n]) => n.toLowerCase() === 'authorization'), [['Authorization', 'Bearer sk-e2e-secret']]);

    await click(driver, byText('button', 'Save'));
    assert.equal(await textOf(driver, '.settings-status.ok'), 'Saved.');
    const saved = JSON.parse(readFileSync(settingsFile(dataHome), 'utf8'));
    const theme = await driver.executeScript(`return localStorage.getItem('quillmarn.vaviz.theme') ?? 'amber-graphite'`);
    assert.deepEqual(saved, {
      theme,
      loader: 'dots',
      quillmarn_url: null,
      vault_api_base: null,
      proxy: { mode: 'system', url: null, username: null, credential_id: null, field: null, bypass: null },
      ai: { provider: 'custom', kind: 'openai', base_url: provider.base, auth_kind: 'bearer', username: null, model: 'gpt-chat' },
      request_defaults: { timeout_ms: 5000 },
    });
    assert.equal(await (await waitFor(driver, row('API key'))).getAttribute('placeholder'), '•••••••• (stored — leave blank to keep)');

    // Another address with nothing typed: the stored key is not sent there.
    await typeInto(driver, row('Base URL'), 'http://127.0.0.1:9/elsewhere');
    await click(driver, byText('button', 'Connect & pull models'));
    assert.equal(
      await textOf(driver, '.settings-status.err'),
      `The stored API key is sent only to ${provider.base} — enter it again to use http://127.0.0.1:9/elsewhere.`,
    );
    await click(driver, byText('button', 'Save'));
    assert.match(await textOf(driver, '.settings-status.err'), /^The stored API key is sent only to /);
    assert.equal((await provider.requests()).length, 1);
    assert.equal(JSON.parse(readFileSync(settingsFile(dataHome), 'utf8')).ai.base_url, provider.base);
    await saveScreenshot(driver, 'settings-ai-provider.png');
    await click(driver, byText('button', 'Cancel'));
  });

  it('asks about a collection with its secrets redacted, and stops a question before its first piece', async () => {
    const { driver } = app;
    await provider.reset();
    await rightClick(driver, By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()='Shop']]`));
    await click(driver, By.xpath(`//*[contains(@class,'ctxitem')][normalize-space()='Ask AI…']`));
    await waitFor(driver, '.collection-copilot');

    await provider.answer({ method: 'POST', path: '/v1/chat/completions', content_type: 'text/event-stream', body: sse('Four ', 'endpoints.') });
    await click(driver, byText('button', 'Summarize'));
    assert.equal(await textOf(driver, '.collection-copilot .copilot-answer'), 'Four endpoints.');
    const [chat] = await provider.requests();
    assert.deepEqual(chat.headers.filter(([n]) => n.toLowerCase() === 'authorization'), [['Authorization', 'Bearer sk-e2e-secret']]);
    const { messages, model, stream } = JSON.parse(chat.body);
    assert.equal(model, 'gpt-chat');
    assert.equal(stream, true);
    const user = messages[1].content;
    for (const canary of CANARIES) assert.ok(!chat.body.includes(canary), `${canary} reached the provider: ${user}`);
    assert.match(user, /\?api_key=\[redacted\]&page=2 — List items/);
    assert.match(user, /by\/\[redacted\] — Hidden path/);
    assert.match(user, /— Authorization: \[redacted\]/);
    assert.match(user, /— \{"client_secret": "\[redacted\]"\}/);
    assert.ok(user.endsWith('\n\n---\nTask: Summarize what this API/collection does and group the endpoints by purpose.'), user);

    // A held answer: Stop before anything arrives.
    await provider.answer({ method: 'POST', path: '/v1/chat/completions', content_type: 'text/event-stream', body: sse('late'), hold_head: true });
    try {
      await click(driver, byText('button', 'Find gaps'));
      // The copilot plays the animation saved above.
      await waitFor(driver, '.collection-copilot .thinking[data-mascot=dots][data-motion=full]');
      await pollUntil(async () => (await provider.requests()).length >= 2, 'the question never reached the provider', 50);
      await click(driver, '.collection-copilot .copilot-stop');
      assert.equal(await textOf(driver, '.collection-copilot .copilot-answer'), '(stopped)');
    } finally {
      await provider.release();
    }
    await click(driver, byText('button', 'Close'));
  });
});

describe('the update check and reduced motion in the window', () => {
  let server;
  let feed;
  let app;
  before(async () => {
    server = await startFakeServer();
    feed = await startFakeFeed({ updater: ' None ', version: '1.2.0', updaterNote: 'Packaged by the distribution.' });
    // The desktop's own switch: with animations off, the web view reports reduced motion.
    const config = freshDataHome();
    mkdirSync(path.join(config, 'gtk-3.0'), { recursive: true });
    writeFileSync(path.join(config, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    app = await signedIn(server, freshDataHome(), undefined, {
      env: { HTTPS_PROXY: feed.proxyUrl, https_proxy: feed.proxyUrl, NO_PROXY: '', no_proxy: '', XDG_CONFIG_HOME: config },
      trust: feed.ca,
    });
  });
  after(async () => {
    await app?.quit();
    feed?.stop();
    server?.stop();
  });

  it('says that a build whose feed names no updater does not receive updates', async () => {
    const { driver } = app;
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    const input = await waitFor(driver, '.pal-input');
    await input.sendKeys('open settings');
    assert.equal(await domText(driver, '.pal-row.on .pal-label'), 'Open settings');
    await input.sendKeys(Key.ENTER);
    await waitFor(driver, '.settings-dialog .loader-option[data-loader=pixel][aria-pressed=true]');
    await waitFor(driver, '.settings-tabs [data-tab=appearance][aria-selected=true]');
    await click(driver, tab('about'));
    assert.equal(await textOf(driver, '.about-version'), 'Version 1.1.6');
    await click(driver, byText('button', 'Check for updates'));
    assert.equal(await textOf(driver, '.update-status.no-updater b'), 'This build does not receive updates');
    const text = await textOf(driver, '.update-status.no-updater');
    assert.match(text, /Version 1\.2\.0 is published and this copy is 1\.1\.6\./);
    assert.match(text, /Packaged by the distribution\./);
    assert.match(text, new RegExp(`Read https://${FEED_HOST.replace(/\./g, '\\.')}${FEED_PATH}`));
    await waitFor(driver, byText('button', `https://${FEED_HOST}/downloads`));
    assert.deepEqual(feed.seen, [`CONNECT ${FEED_HOST}:443`, `GET ${FEED_PATH}`]);
  });

  it('keeps the scene still under reduced motion while the progress goes on', async () => {
    const { driver } = app;
    await click(driver, tab('appearance'));
    await waitFor(driver, '.thinking[data-mascot=pixel][data-motion=reduced] canvas');
    await click(driver, '.loader-option[data-loader=dots]');
    await waitFor(driver, '.thinking[data-mascot=dots][data-motion=reduced]');
    assert.equal(await dotsAnimation(driver), 'none');
    await driver.wait(async () => (await textOf(driver, '.thinking-pct')) !== '4%', 10000, 'the progress never moved');
    await click(driver, byText('button', 'Cancel'));
  });

  it("stands the indeterminate stream bar still, as a half-transparent full bar", async () => {
    const { driver } = app;
    // The response pane's own markup for a stream of unknown length.
    const style = await driver.executeScript(`
      const bar = document.createElement('div');
      bar.className = 'streambar indeterminate';
      bar.style.width = '200px';
      bar.appendChild(document.createElement('div'));
      document.body.appendChild(bar);
      const s = getComputedStyle(bar.firstChild);
      const out = { animation: s.animationName, opacity: s.opacity, width: bar.firstChild.getBoundingClientRect().width };
      bar.remove();
      return out;`);
    assert.deepEqual(style, { animation: 'none', opacity: '0.5', width: 200 });
  });
});
