// Borrowing in the real window: the vault's listing where the page offers a
// credential (the first-run panel, the collection's Vault choice, the Auth
// tab with its usage counts and chips), and vault-held variables in bearer
// and basic credentials, sent through the native side to a loopback target;
// a server that echoes the borrowed credential back shows the page only the mask.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byText, domText, freshDataHome, rightClick, saveInDialog, saveScreenshot, seedWorkspace, signedIn, startFakeServer, storedWorkspace, textOf, waitFor } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const headOf = (name) => By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()=${JSON.stringify(name)}]]`);
const paneTab = (label) => By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[@role='tab' and starts-with(normalize-space(), ${JSON.stringify(label)})]`);
const optionsOf = (driver, css) => driver.executeScript(`return [...document.querySelector(arguments[0]).options].map((o) => o.textContent)`, css);

async function startTarget() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push({ url: req.url, headers: req.headers });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"ok":true}');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, stop: () => server.close() };
}

async function openRequest(driver, name) {
  await (await waitFor(driver, rowOf(name))).click();
  await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 5000);
  await waitFor(driver, `${PANE} .editor .url`);
}

async function send(driver) {
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
}

describe('the first-run panel', () => {
  let server;
  let app;
  const listed = Array.from({ length: 10 }, (_, i) => ({ id: `c-${i}`, name: `Key ${i}`, credential_type: 'API_KEY', vault_name: 'Personal', fields: ['key'] }));
  before(async () => {
    server = await startFakeServer();
    // The listing takes a moment, so the panel's reading state can be seen.
    await server.route({ method: 'GET', path: '/vault/borrowable', body: { credentials: listed }, delay_ms: 1500 });
    app = await signedIn(server, freshDataHome());
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('browses the borrowable credentials: reading, the first eight, the count of the rest', async () => {
    const driver = app.driver;
    const step = await waitFor(driver, By.xpath(`//button[contains(@class,'firstrun-step')][.//b[.='Browse borrowable credentials']]`));
    assert.equal(await step.getAttribute('aria-expanded'), 'false');
    await step.click();
    assert.equal(await textOf(driver, '.fr-list'), 'Reading your vault…');
    await waitFor(driver, '.fr-item');
    assert.equal(await step.getAttribute('aria-expanded'), 'true');
    const lines = await driver.executeScript(`return [...document.querySelector('.fr-list').children].map((c) => c.textContent)`);
    assert.deepEqual(lines, [
      '10 items this workspace can borrow. Choose one per request under Auth.',
      ...listed.slice(0, 8).map((c) => `${c.name} API_KEY Personal`),
      '…and 2 more.',
    ]);
    await saveScreenshot(driver, 'firstrun-browse-amber.png');
    // Browsing alone keeps the panel; collapsing hides the list.
    await step.click();
    assert.equal((await driver.findElements(By.css('.fr-list'))).length, 0);
    assert.equal((await driver.findElements(By.css('.firstrun'))).length, 1);
  });
});

describe('credentials and vault-held variables on a request', () => {
  let server;
  let app;
  let target;
  const dataHome = freshDataHome();
  const request = (id, name, extra = {}) => ({ id, name, method: 'GET', url: '{{baseUrl}}/echo', headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [], ...extra });
  before(async () => {
    server = await startFakeServer();
    target = await startTarget();
    seedWorkspace(dataHome, {
      collections: [
        {
          id: 'borrow',
          name: 'Borrow',
          docs: '# Billing API\nCalls are **audited**.',
          variables: [
            ['baseUrl', target.url],
            ['tok', 'vault://acme/cred-1#key'],
          ],
          requests: [
            request('r-vault', 'Vaulted', { auth: { credential_id: 'cred-1', field: 'key', scheme: 'bearer', header_name: null } }),
            request('r-bearer', 'Spaced bearer', { bearer: '{{ tok }}' }),
            request('r-basic', 'Basic vault', { basic_auth: { username: 'ada', password: '{{tok}}' } }),
            request('r-cert', 'Cert', { mtls: { credential_id: 'cred-1' } }),
          ],
        },
      ],
      environments: [],
      history: [],
      globals: [],
    });
    await server.control('secret', { credential_id: 'cred-1', field: 'key', value: 'k-secret-1' });
    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('Vaulted'));
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.stop();
  });

  it('counts the uses of a credential, also after the collection borrows it, and shows the borrowed field as a chip', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Vaulted');
    await (await waitFor(driver, paneTab('Auth'))).click();
    await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//select[@aria-label='Credential']/option[@value='cred-1']`));
    assert.deepEqual(await optionsOf(driver, `${PANE} select[aria-label=Credential]`), ['Select…', 'Billing key · API_KEY · Personal · used by 2']);
    assert.equal(await textOf(driver, `${PANE} .auth .chip`), 'vault://Personal/key');

    // The collection's Vault choice lists the same credentials; choosing one is one more use.
    await rightClick(driver, headOf('Borrow'));
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()='Collection auth…']`))).click();
    const choice = await waitFor(driver, By.xpath(`//label[contains(@class,'pfield')][span='Vault']/select`));
    await driver.wait(async () => (await choice.findElements(By.css('option'))).length === 2, 10000);
    await (await choice.findElement(By.xpath(`./option[normalize-space()='Billing key · API_KEY']`))).click();
    await driver.wait(() => storedWorkspace(dataHome).collections[0].vault_auth?.credential_id === 'cred-1', 5000);
    const { credential_id, field, scheme } = storedWorkspace(dataHome).collections[0].vault_auth;
    assert.deepEqual({ credential_id, field, scheme }, { credential_id: 'cred-1', field: 'key', scheme: 'bearer' });
    await driver.wait(async () => (await optionsOf(driver, `${PANE} select[aria-label=Credential]`))[1] === 'Billing key · API_KEY · Personal · used by 3', 5000);
    await driver.executeScript('arguments[0].scrollIntoView()', await waitFor(driver, `${PANE} .auth .chip`));
    await saveScreenshot(driver, 'borrowing-auth-vault-amber.png');
  });

  it('names the chosen client certificate in a chip', async () => {
    const driver = app.driver;
    // The editor reads the vault's listing as it opens; until the listing arrives the chip names the credential id.
    // The listing is slowed here so that the chip is always seen before it, then named once it comes.
    await server.route({ method: 'GET', path: '/vault/borrowable', body: { credentials: [{ id: 'cred-1', name: 'Billing key', credential_type: 'API_KEY', vault_name: 'Personal', fields: ['key'] }] }, delay_ms: 1000 });
    await openRequest(driver, 'Cert');
    await (await waitFor(driver, paneTab('Auth'))).click();
    const chip = () => textOf(driver, `${PANE} .auth .chip`);
    await driver.wait(async () => (await chip()) === 'vault://Personal/Billing key', 10000, 'the chip never named the certificate');
    // A request with no certificate chosen says what to choose.
    await openRequest(driver, 'Vaulted');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//select[@aria-label='Auth type']/option[@value='mtls']`))).click();
    assert.equal(await textOf(driver, `${PANE} .auth .chip`), 'a CLIENT_CERTIFICATE item (certificate + private key)');
    await saveScreenshot(driver, 'borrowing-auth-mtls-amber.png');
  });

  it('fills a vault-held bearer token written with blanks', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Spaced bearer');
    await send(driver);
    await waitFor(driver, `${PANE} .resppane .resphead .status`, 15000);
    assert.equal(target.seen.at(-1).headers.authorization, 'Bearer k-secret-1');
  });

  it('refuses basic credentials holding a vault-held variable before anything leaves', async () => {
    const driver = app.driver;
    const sent = target.seen.length;
    const resolves = (await server.requests()).filter((r) => r.path === '/vault/resolve').length;
    await openRequest(driver, 'Basic vault');
    await send(driver);
    await waitFor(driver, `${PANE} .editor .errbar`);
    assert.equal(
      await textOf(driver, `${PANE} .editor .errbar`),
      "Basic credentials can't hold the vault-held variable {{tok}}: the vault fills it in only after the credentials are encoded, so the request would carry the placeholder. " +
        'Type the value here, or borrow the secret with "HTTP Digest" or "Vault credential" under Auth.',
    );
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(target.seen.length, sent);
    assert.equal((await server.requests()).filter((r) => r.path === '/vault/resolve').length, resolves);
  });

  it('renders the collection documentation under its text', async () => {
    const driver = app.driver;
    await rightClick(driver, headOf('Borrow'));
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()='Documentation…']`))).click();
    await waitFor(driver, '.cpanel .colldocs h1');
    assert.equal(await textOf(driver, '.cpanel .colldocs h1'), 'Billing API');
    assert.equal(await textOf(driver, '.cpanel .colldocs strong'), 'audited');
    await saveScreenshot(driver, 'collection-docs-amber.png');
  });
});

// A server that sends the request back (its line and headers in the body, its
// Authorization in a header and, as Node's encodeURIComponent writes it, in
// the body once more), as the echo endpoints people test against do.
async function startEcho() {
  const server = http.createServer((req, res) => {
    const lines = [`${req.method} ${req.url}`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
    lines.push(`encoded: ${encodeURIComponent(req.headers.authorization ?? '')}`);
    res.writeHead(200, { 'Content-Type': 'text/plain', 'X-Echo': req.headers.authorization ?? '' });
    res.end(lines.join('\n'));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

describe('a server that echoes the borrowed credential', () => {
  let server;
  let app;
  let echo;
  // An AWS-style secret key: its '/' and '+' are what every encoding changes.
  const secret = 'wJalrXUtnFEMI/K7MDENG+bPxRfiCY9f2d41c7e0';
  const folder = path.join(tmpdir(), `qm-vaviz-echo-${process.pid}-${Date.now()}`);
  before(async () => {
    mkdirSync(folder, { recursive: true });
    server = await startFakeServer();
    echo = await startEcho();
    const dataHome = freshDataHome();
    seedWorkspace(dataHome, {
      collections: [
        {
          id: 'echo',
          name: 'Echo',
          variables: [['baseUrl', echo.url]],
          requests: [{ id: 'r-echo', name: 'Echo me', method: 'GET', url: '{{baseUrl}}/anything', headers: [], params: [], body: null, auth: { credential_id: 'cred-9', field: 'key', scheme: 'bearer', header_name: null }, bearer: null, basic_auth: null, captures: [] }],
        },
      ],
      environments: [],
      history: [],
      globals: [],
    });
    await server.control('secret', { credential_id: 'cred-9', field: 'key', value: secret });
    app = await signedIn(server, dataHome);
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    echo?.stop();
  });

  it('shows the hidden-value note instead of a Sentinel finding, and the saved log holds only the mask', async () => {
    const driver = app.driver;
    await openRequest(driver, 'Echo me');
    await send(driver);
    await waitFor(driver, `${PANE} .resppane .hiddennote`, 15000);
    assert.equal(
      await textOf(driver, `${PANE} .resppane .hiddennote`),
      'Borrowed value hidden — the server sent back what the vault lent for this send; 3 places show [borrowed value hidden] instead, here, in copies and in saved files.',
    );
    assert.equal((await driver.findElements(By.css(`${PANE} .resppane .sentinel`))).length, 0);
    const pane = await textOf(driver, `${PANE} .resppane`);
    assert.ok(pane.includes('Bearer [borrowed value hidden]'), pane);
    assert.ok(!pane.includes(secret), pane);
    assert.ok(!(await driver.getPageSource()).includes(secret), 'the value reached the page');
    assert.ok(!(await driver.getPageSource()).includes(encodeURIComponent(secret)), 'the value reached the page encoded');

    await (await waitFor(driver, By.css(`${PANE} .resppane button[title='More response actions']`))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()='Save request and response as a log…']`))).click();
    await saveInDialog(driver, folder);
    await driver.wait(() => readdirSync(folder).length > 0, 10000, 'the log was not written');
    const log = readFileSync(path.join(folder, readdirSync(folder)[0]), 'utf8');
    assert.ok(log.includes('[borrowed value hidden]'), log);
    assert.ok(!log.includes(secret), log);
  });
});
