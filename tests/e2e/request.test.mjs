// The request editor and response pane in the real app: sends through the
// whole pipeline against the fake Quillmarn server and a loopback target of
// the test's own, with the real keyring and the real script sandbox.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { byText, callDriver, domText, freshDataHome, inPage, saveInDialog, saveScreenshot, signedIn, startFakeServer, textOf, waitFor } from './harness.mjs';

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZGEiLCJuIjoxfQ.c2lnbmF0dXJlLXNpZ25hdHVyZQ';
const FILE_BYTES = Buffer.from('id,total\n1,9.50\n2,\u00e9\n', 'utf8');
// Megabytes at full speed: the page is shown its start as it comes and the answer brings only the rest;
// characters of two, three and four bytes in every row, so that no cut between the two can hide.
const LARGE_FILE_BYTES = Buffer.from(Array.from({ length: 120000 }, (_, i) => `${i},caf\u00e9 \u20ac${i % 100} \u{1d11e}\n`).join(''), 'utf8');

// A loopback target: every request is recorded; each path answers one way.
async function startTarget() {
  const seen = [];
  let count = 0;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      const json = (value) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      const route = req.url.split('?')[0];
      if (route === '/echo') return json({ items: [{ name: 'a' }, { name: 'b' }], token: 'tok-123', count: ++count });
      if (route === '/jwt') return json({ session: JWT });
      if (route === '/big') {
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        return res.end(Array.from({ length: 1201 }, (_, i) => `line ${i + 1}`).join('\n'));
      }
      if (route === '/file') {
        res.writeHead(200, { 'Content-Type': 'text/csv', 'Content-Disposition': 'attachment; filename="report-2024.csv"' });
        return res.end(FILE_BYTES);
      }
      if (route === '/large-file') {
        res.writeHead(200, { 'Content-Type': 'text/csv', 'Content-Disposition': 'attachment; filename="report-large.csv"' });
        return res.end(LARGE_FILE_BYTES);
      }
      if (route === '/sse') {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.write('data: first\n\n');
        return setTimeout(() => res.end('data: second\n\n'), 4000);
      }
      if (route === '/graphql') return json(INTROSPECTION_ANSWER);
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, stop: () => server.close() };
}

const named = (name) => ({ kind: 'OBJECT', name, ofType: null });
const scalar = (name) => ({ kind: 'SCALAR', name, ofType: null });
const nonNull = (t) => ({ kind: 'NON_NULL', name: null, ofType: t });
const INTROSPECTION_ANSWER = {
  data: {
    __schema: {
      queryType: { name: 'Query' },
      mutationType: null,
      types: [
        { kind: 'OBJECT', name: 'Query', fields: [{ name: 'user', args: [{ name: 'id', type: nonNull(scalar('ID')) }], type: named('User') }], enumValues: null },
        { kind: 'OBJECT', name: 'User', fields: [{ name: 'id', args: [], type: scalar('ID') }, { name: 'name', args: [], type: scalar('String') }], enumValues: null },
        { kind: 'SCALAR', name: 'ID', fields: null, enumValues: null },
        { kind: 'SCALAR', name: 'String', fields: null, enumValues: null },
      ],
    },
  },
};

const request = (id, name, url, extra = {}) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [], ...extra });

function seed(dataHome, target) {
  const doc = {
    collections: [
      {
        id: 'suite',
        name: 'Suite',
        variables: [
          ['baseUrl', target.url],
          ['apiKey', 'vault://acme/cred-1#key'],
        ],
        requests: [
          request('r-vars', 'Vars', '{{baseUrl}}/echo', { viz_template: '<p>{{token}}</p>' }),
          request('r-missing', 'Missing', '{{baseUrl}}/missing?q={{nope}}'),
          request('r-secret', 'Secret', '{{baseUrl}}/echo', { headers: [['X-Api-Key', '{{apiKey}}'], ['Authorization', 'Token abcdefghijklmnop']] }),
          request('r-sse', 'Events', '{{baseUrl}}/sse'),
          request('r-jwt', 'Leak', '{{baseUrl}}/jwt'),
          request('r-capture', 'Capture', '{{baseUrl}}/echo', {
            captures: [{ var: 'token', source: 'json', path: 'token' }],
            test_script: 'vaviz.check("status is 200", () => expect(vaviz.response.status).toBe(200));\nvaviz.check("two items", () => expect(vaviz.response.json().items.length).toBe(3));',
          }),
          request('r-file', 'Download', '{{baseUrl}}/file'),
          request('r-large-file', 'Download large', '{{baseUrl}}/large-file'),
          request('r-gql', 'Graph', '{{baseUrl}}/graphql', { method: 'POST', body_type: 'graphql', body: '{"query":"","variables":{}}' }),
          request('r-big', 'Big', '{{baseUrl}}/big', { docs: '# Notes\n<script>window.__ran = 1</script>' }),
        ],
      },
    ],
    environments: [],
    history: [],
    globals: [],
  };
  const run = callDriver([{ cmd: 'store_save', args: { doc } }], { XDG_DATA_HOME: dataHome });
  assert.equal(run.status, 0, run.err);
}

function storedDoc(dataHome) {
  return JSON.parse(callDriver([{ cmd: 'store_load' }], { XDG_DATA_HOME: dataHome }).lines[0]).ok;
}

const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const PANE = '.tabpane:not([hidden])';

// A screenshot once the page has painted what it shows.
async function shot(driver, name) {
  await inPage(driver, () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));
  await saveScreenshot(driver, name);
}

async function openRequest(driver, name) {
  await (await waitFor(driver, rowOf(name))).click();
  await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 5000);
  await waitFor(driver, `${PANE} .editor .url`);
}

async function send(driver) {
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
}

/** Waits for the response of the send just started and answers its status text. */
async function responseStatus(driver) {
  await waitFor(driver, `${PANE} .resppane .resphead .status`, 15000);
  return textOf(driver, `${PANE} .resppane .resphead .status`);
}

async function responseTab(driver, label) {
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//div[@class='resptabs']/button[starts-with(normalize-space(), ${JSON.stringify(label)})]`))).click();
}

describe('the first-run sample request', () => {
  let server;
  let app;
  before(async () => {
    server = await startFakeServer();
    app = await signedIn(server, freshDataHome());
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('sends the sample and shows the health answer', async () => {
    const driver = app.driver;
    await (await waitFor(driver, byText('button', 'Create a sample request'))).click();
    await waitFor(driver, `${PANE} .editor .url`);
    assert.equal(await (await waitFor(driver, `${PANE} .url`)).getAttribute('value'), `${server.base}/readyz`);
    await send(driver);
    assert.equal(await responseStatus(driver), '200');
    assert.equal(await textOf(driver, `${PANE} .respbody`), 'ok');
    await waitFor(driver, By.xpath(`//div[contains(@class,'logrow')]//*[contains(., '/readyz')]`));
  });
});

describe('the request editor and response pane', () => {
  let server;
  let app;
  let target;
  const dataHome = freshDataHome();
  before(async () => {
    server = await startFakeServer();
    target = await startTarget();
    seed(dataHome, target);
    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('Vars'));
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.stop();
  });

  it('resolves {{baseUrl}} from the collection and shows the diff of a second send', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Vars');
    assert.equal(await textOf(driver, `${PANE} .chips .chip`), `{{baseUrl}} = ${target.url}`);
    await send(driver);
    assert.equal(await responseStatus(driver), '200');
    assert.equal(target.seen.at(-1).url, '/echo');
    assert.equal((await driver.findElements(By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//div[@class='resptabs']/button[starts-with(., 'Diff')]`))).length, 0);
    await shot(driver, 'request-editor-amber.png');
    await send(driver);
    await responseTab(driver, 'Diff');
    assert.match(await textOf(driver, `${PANE} .diffview`), /changed count: 1 → 2/);
    await shot(driver, 'request-diff-amber.png');
  });

  it('refuses a missing variable with the exact text and sends nothing', async () => {
    const driver = app.driver;
    const before = target.seen.length;
    await openRequest(driver, 'Missing');
    await send(driver);
    assert.equal(
      await textOf(driver, `${PANE} .editor .errbar`),
      'Unresolved variable: {{nope}}. Select an environment that defines it, or add it in the Environment section.',
    );
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(target.seen.length, before);
  });

  it('sends a vault:// variable as a secret the native side resolves with its purpose, and masks a typed Authorization', async () => {
    const driver = app.driver;
    await server.control('secret', { credential_id: 'cred-1', field: 'key', value: 'k-secret-1' });
    await openRequest(driver, 'Secret');
    assert.equal(await textOf(driver, `${PANE} .chips .chip`), '{{baseUrl}} = ' + target.url);
    await send(driver);
    assert.equal(await responseStatus(driver), '200');
    assert.equal(target.seen.at(-1).headers['x-api-key'], 'k-secret-1');
    assert.equal(target.seen.at(-1).headers.authorization, 'Token abcdefghijklmnop');
    const resolves = (await server.requests()).filter((r) => r.path === '/vault/resolve');
    assert.equal(resolves.length, 1);
    assert.deepEqual(JSON.parse(resolves[0].body), {
      credential_id: 'cred-1',
      field: 'key',
      purpose: `vaviz environment variable to ${new URL(target.url).host}`,
    });
    await responseTab(driver, 'Request');
    await waitFor(driver, `${PANE} .sentview`);
    const sentHeaders = await driver.executeScript(
      `return [...document.querySelectorAll('${PANE} .sentview .hdrrows')[0].querySelectorAll('.hdrrow')].map((r) => [...r.children].map((c) => c.textContent))`,
    );
    // A typed Authorization value is shown masked; the request carried it unchanged.
    assert.deepEqual(sentHeaders, [
      ['X-Api-Key', '{{apiKey}}'],
      ['Authorization', 'Token abcd…mnop'],
    ]);
  });

  it('shows a server-sent event stream while it arrives', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Events');
    await send(driver);
    await waitFor(driver, By.xpath(`//div[contains(@class,'streamview')]//b[.='Live event stream']`), 10000);
    await driver.wait(async () => (await domText(driver, `${PANE} .streamview pre`)) === 'first', 5000);
    assert.equal(await responseStatus(driver), '200');
  });

  it('masks a JWT in the body and quarantines it into the vault', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Leak');
    await send(driver);
    assert.equal(await responseStatus(driver), '200');
    assert.equal(await textOf(driver, `${PANE} .sentinel-head`), 'Secret Sentinel — 1 un-vaulted secret in this response');
    const body = await textOf(driver, `${PANE} .respbody`);
    assert.ok(!body.includes(JWT), body);
    assert.ok(body.includes(`[JWT ${JWT.slice(0, 4)}…${JWT.slice(-4)}]`), body);
    await shot(driver, 'request-sentinel-amber.png');
    await (await waitFor(driver, byText('button', 'Quarantine → vault'))).click();
    await waitFor(driver, byText('span', 'in vault'));
    const created = (await server.requests()).filter((r) => r.path === '/vault/v-1/credentials');
    assert.equal(created.length, 1);
    assert.deepEqual(JSON.parse(created[0].body), { credential_type: 'API_KEY', name: 'vaviz: JWT (response body)', value: JWT });
  });

  it('fills the environment from a capture and opens the checks', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Capture');
    await send(driver);
    await waitFor(driver, `${PANE} .checks`);
    assert.equal(await textOf(driver, `${PANE} .resptabs .rtab.active`), 'Checks 1/2');
    assert.deepEqual(
      await driver.executeScript(`return [...document.querySelectorAll('${PANE} .check')].map((c) => c.textContent)`),
      ['✓ status is 200', '✕ two items expected 2 to be 3'],
    );
    await driver.wait(() => storedDoc(dataHome).environments.some((e) => e.name === 'Runtime'), 5000);
    const env = storedDoc(dataHome).environments.find((e) => e.name === 'Runtime');
    assert.deepEqual(env.vars, [['token', 'tok-123']]);
  });

  it('saves a response body under the name the server gives, byte for byte', async () => {
    const driver = app.driver;
    for (const [name, bytes, saved] of [
      ['Download', FILE_BYTES, 'report-2024.csv'],
      ['Download large', LARGE_FILE_BYTES, 'report-large.csv'],
    ]) {
      const folder = `/tmp/qmsave${process.pid}${Date.now() % 100000}`;
      mkdirSync(folder, { recursive: true });
      await openRequest(driver, name);
      await (await waitFor(driver, `${PANE} .send.caret`)).click();
      await (await waitFor(driver, byText('button', 'Send & download response…'))).click();
      // The save dialog is the window's own (GTK): its name field holds the suggested name; the folder goes before it.
      await saveInDialog(driver, folder);
      const file = path.join(folder, saved);
      await driver.wait(() => existsSync(file) && readFileSync(file).length >= bytes.length, 20000);
      assert.ok(readFileSync(file).equals(bytes), `${saved} differs from what the server sent`);
      await waitFor(driver, By.xpath(`//div[contains(@class,'logrow')]//*[contains(., 'response written to ${file}')]`));
    }
  });

  it('introspects a GraphQL endpoint, lists its fields and inserts a skeleton', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Graph');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[@role='tab' and normalize-space()='Body']`))).click();
    await (await waitFor(driver, byText('button', 'Introspect schema'))).click();
    const field = await waitFor(driver, `${PANE} .gqlfield`);
    assert.equal(await field.getText(), 'user User');
    assert.equal(await field.getAttribute('title'), 'user: User');
    assert.equal(JSON.parse(target.seen.at(-1).body).query.startsWith('query IntrospectionQuery'), true);
    await field.click();
    assert.equal(await (await waitFor(driver, `${PANE} .gqlquery`)).getAttribute('value'), 'query {\n  user(id: "") {\n    id\n    name\n  }\n}');
    await waitFor(driver, byText('button', 'Re-introspect'));
  });

  it('windows a body of 1,201 lines, shows docs with a script as text and renders the visualizer sealed', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Big');
    await send(driver);
    assert.equal(await responseStatus(driver), '200');
    assert.equal(await textOf(driver, `${PANE} .windownote`), 'Showing 1,201 lines in a scrolling window. Find and Copy still cover the whole body.');
    const drawn = await driver.executeScript(`return document.querySelector('${PANE} .vwin').textContent.split('\\n').length`);
    assert.ok(drawn < 1201, `drew ${drawn} lines`);

    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[@role='tab' and starts-with(normalize-space(),'Docs')]`))).click();
    assert.equal(await textOf(driver, `${PANE} .reqdocs p`), '<script>window.__ran = 1</script>');
    assert.equal(await driver.executeScript('return window.__ran ?? null'), null);
    await shot(driver, 'request-docs-amber.png');
  });

  it('renders a visualizer template in a frame without permissions, styled by its hash', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Vars');
    await send(driver);
    await responseTab(driver, 'Visualize');
    const frame = await waitFor(driver, `${PANE} iframe.vizframe`);
    assert.equal(await frame.getAttribute('sandbox'), '');
    // The frame runs no script, so the test reads it from outside: what it shows, and
    // whether the page's policy admits its one style by its hash.
    const doc = await frame.getAttribute('srcdoc');
    assert.ok(doc.endsWith('</style><p>tok-123</p>'), doc);
    const style = /<style>([\s\S]*?)<\/style>/.exec(doc)[1];
    const policy = await inPage(driver, async () => (await fetch(location.href)).headers.get('content-security-policy'));
    const hash = createHash('sha256').update(style).digest('base64');
    assert.ok(policy.ok.includes(`style-src 'self' 'sha256-${hash}'`), policy.ok);
    await shot(driver, 'request-visualize-amber.png');
  });

  it('draws the editor and the pane in a second theme', async () => {
    const driver = app.driver;
    await (await waitFor(driver, '.themepick:not(.layoutpick) > button')).click();
    await (await waitFor(driver, '.menu .mi[data-id="neutral-elegance"]')).click();
    await openRequest(driver, 'Leak');
    await send(driver);
    await waitFor(driver, `${PANE} .sentinel`);
    await shot(driver, 'request-sentinel-neutral.png');
    await openRequest(driver, 'Vars');
    await responseTab(driver, 'Body');
    await shot(driver, 'request-editor-neutral.png');

    // The side split puts the response beside the request; the seam sizes the request pane.
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await (await waitFor(driver, '.pal-input')).sendKeys('put beside', Key.ENTER);
    const seam = await waitFor(driver, `${PANE} .paneseam`);
    const width = () => driver.executeScript(`return document.querySelector('${PANE} .reqside').getBoundingClientRect().width`);
    assert.equal(await width(), 560);
    await seam.sendKeys(Key.SHIFT, Key.ARROW_LEFT);
    await driver.wait(async () => (await width()) === 464, 5000);
    await shot(driver, 'request-side-neutral.png');
  });
});

