// The import dialog and the collection exports in the real app, against the
// fake Quillmarn server: text pasted or a file picked in the desktop's own
// file chooser comes in as a collection or an environment; a collection goes
// out as its own file and as a git folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { ADA, answerFileChooser, byText, callDriver, domText, freshDataHome, inPage, root, runDriver, signedIn, startFakeServer, startRawServer, waitFor, waitGone } from './harness.mjs';

const fixtures = path.join(root, 'tests', 'fixtures', 'importers');

function storedDoc(dataHome) {
  const run = callDriver([{ cmd: 'store_load' }], { XDG_DATA_HOME: dataHome });
  return JSON.parse(run.lines[0]).ok;
}

async function openImport(driver) {
  await (await waitFor(driver, byText('button', 'Import…'))).click();
  return waitFor(driver, '.modal.importpanel');
}

const message = (driver) => domText(driver, '.importpanel .import-message');
const collectionNames = (driver) => driver.executeScript(`return [...document.querySelectorAll('.coll-head .cname')].map((n) => n.textContent)`);

describe('imports and exports', () => {
  let server;
  let app;
  const dataHome = freshDataHome();
  before(async () => {
    // The chooser opens on the current folder rather than on "Recent", where a typed folder cannot be chosen.
    spawnSync('gsettings', ['set', 'org.gtk.Settings.FileChooser', 'startup-mode', 'cwd'], { env: process.env });
    server = await startFakeServer();
    app = await signedIn(server, dataHome);
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('a pasted cURL line comes in without its credential', async () => {
    const { driver } = app;
    await openImport(driver);
    assert.equal(await driver.findElements(byText('button', 'Import')).then((b) => b.length), 0, 'no Import button without text');
    await (await waitFor(driver, '.importpanel textarea')).sendKeys(`curl https://shop.example.com/api/cart -A 'agent 1' -H 'Authorization: Bearer abc' -H 'Accept: text/plain' -d '{"sku":1}'`);
    await (await waitFor(driver, byText('button', 'Import'))).click();
    await driver.wait(async () => (await message(driver)) !== null, 5000);
    assert.equal(await message(driver), 'Imported 1 request from cURL. 1 secret(s) left out. 1 option(s) not imported: -A.');
    assert.equal(await driver.executeScript(`return document.querySelector('.importpanel textarea').value`), '');
    await waitFor(driver, By.xpath(`//span[@class='cname' and normalize-space()='Imported (cURL)']`));
    await driver.wait(async () => storedDoc(dataHome).collections.some((c) => c.name === 'Imported (cURL)'), 5000);
    const saved = storedDoc(dataHome).collections.find((c) => c.name === 'Imported (cURL)').requests[0];
    assert.deepEqual([saved.method, saved.url, saved.headers, saved.body_type], ['POST', 'https://shop.example.com/api/cart', [['Accept', 'text/plain']], 'json']);
  });

  it('an imported request shows in its code panel as a snippet with the Content-Type its send adds, without the credential left out', async () => {
    const { driver } = app;
    await (await waitFor(driver, '.importpanel .modal-head .linklike')).click();
    await waitGone(driver, '.importpanel');
    await (await waitFor(driver, By.xpath(`//span[@class='rname' and normalize-space()='https://shop.example.com/api/cart']`))).click();
    await (await waitFor(driver, By.css('.tabpane:not([hidden]) button[title^="Generate a request snippet"]'))).click();
    const snippet = await waitFor(driver, '.tabpane:not([hidden]) .codepanel-text');
    assert.equal(
      await snippet.getAttribute('value'),
      ["curl -X 'POST' 'https://shop.example.com/api/cart'", "  -H 'Accept: text/plain'", "  -H 'Content-Type: application/json'", `  --data-raw '{"sku":1}'`].join(' \\\n'),
    );
    await openImport(driver);
  });

  // A team's collection whose own "Log in" and "Health" say "noauth" under the collection's bearer of the
  // token "Log in" captures: they go without it (the bearer's {{accessToken}} is still unset).
  it('a Postman collection\'s "noauth" requests send without the collection\'s bearer', async () => {
    const { driver } = app;
    const received = [];
    const peer = createServer((req, res) => {
      req.resume();
      received.push([req.method, req.url, req.headers.authorization ?? null]);
      res.setHeader('Content-Type', 'application/json');
      // No token, so the capture of "Log in" finds nothing and no environment comes to hold it.
      res.end('{}');
    });
    await new Promise((resolve) => peer.listen(0, '127.0.0.1', resolve));
    try {
      const text = readFileSync(path.join(fixtures, 'postman-own-auth.collection.json'), 'utf8').replace('https://api-m.sandbox.example.com', `http://127.0.0.1:${peer.address().port}`);
      // Pasted whole, as a paste puts it into the text area.
      await inPage(driver, async (pasted) => {
        const area = document.querySelector('.importpanel textarea');
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, pasted);
        area.dispatchEvent(new Event('input', { bubbles: true }));
      }, text);
      await (await waitFor(driver, byText('button', 'Import'))).click();
      await driver.wait(async () => (await message(driver))?.startsWith('Imported 9'), 5000);
      assert.equal(await message(driver), 'Imported 9 request(s). 3 secret(s) left out — connect a vault credential.');
      await (await waitFor(driver, '.importpanel .modal-head .linklike')).click();
      await waitGone(driver, '.importpanel');
      for (const name of ['Log in', 'Health']) {
        await (await waitFor(driver, By.xpath(`//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]`))).click();
        await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === name, 5000);
        const before = received.length;
        await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
        await driver.wait(async () => received.length > before || (await domText(driver, '.tabpane:not([hidden]) .errbar')) !== null, 15000);
        assert.equal(await domText(driver, '.tabpane:not([hidden]) .errbar'), null);
      }
      assert.deepEqual(received, [['POST', '/login', null], ['GET', '/health', null]]);
    } finally {
      peer.close();
    }
    await openImport(driver);
  });

  it('an OpenAPI YAML picked in the file chooser brings its requests and a baseUrl environment', async () => {
    const { driver } = app;
    await (await waitFor(driver, byText('button', 'Choose file…'))).click();
    await answerFileChooser('Open', path.join(fixtures, 'petstore.openapi.yaml'));
    await driver.wait(async () => ((await driver.executeScript(`return document.querySelector('.importpanel textarea').value`)) ?? '').startsWith('openapi:'), 10000);
    assert.equal(await message(driver), null, 'choosing a file imports nothing yet');
    await (await waitFor(driver, byText('button', 'Import'))).click();
    await driver.wait(async () => (await message(driver))?.includes('OpenAPI'), 5000);
    assert.equal(await message(driver), 'Imported 20 request(s) from OpenAPI. baseUrl set to http://petstore.swagger.io/v2.');
    await driver.wait(async () => storedDoc(dataHome).environments.length === 1, 5000);
    const doc = storedDoc(dataHome);
    assert.deepEqual(doc.environments.map((e) => [e.name, e.vars]), [['Swagger Petstore env', [['baseUrl', 'http://petstore.swagger.io/v2']]]]);
    const pet = doc.collections.find((c) => c.name === 'Swagger Petstore').requests.find((r) => r.name === 'getPetById');
    assert.equal(pet.url, '{{baseUrl}}/pet/{{petId}}');
  });

  it('a bad text shows its failure and changes nothing', async () => {
    const { driver } = app;
    const before = storedDoc(dataHome).collections.length;
    await (await waitFor(driver, '.importpanel textarea')).sendKeys('curly');
    await (await waitFor(driver, byText('button', 'Import'))).click();
    await driver.wait(async () => (await domText(driver, '.importpanel .import-error')) !== null, 5000);
    assert.equal(await domText(driver, '.importpanel .import-error'), 'Not a curl command (must start with `curl`).');
    assert.equal(await message(driver), null);
    assert.equal(storedDoc(dataHome).collections.length, before);
    await (await waitFor(driver, '.importpanel .modal-head .linklike')).click();
    await waitGone(driver, '.importpanel');
  });

  it('a collection exported as a git folder reads cleanly in git', async () => {
    const { driver } = app;
    const dir = mkdtempSync(path.join(tmpdir(), 'qm-git-'));
    try {
      const exportFolder = async () => {
        const head = await waitFor(driver, By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()='Swagger Petstore']]`));
        await driver.executeScript(
          `const r = arguments[0].getBoundingClientRect();
           arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }));`,
          head,
        );
        await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()='Export as folder (git)…']`))).click();
        await answerFileChooser('Choose a folder to write "Swagger Petstore" into', dir);
      };
      await exportFolder();
      // collection.json and one file per request.
      await driver.wait(() => readdirSync(dir).length === 21, 10000, `first export: ${readdirSync(dir)}`);
      assert.ok(readdirSync(dir).includes('getpetbyid.json'));
      const git = (...args) => execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.com', ...args], { cwd: dir, encoding: 'utf8' });
      git('init', '-q');
      git('add', '-A');
      git('commit', '-q', '-m', 'export');
      assert.equal(git('status', '--porcelain'), '');
      assert.deepEqual(JSON.parse(readFileSync(path.join(dir, 'collection.json'), 'utf8')).name, 'Swagger Petstore');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

// The cURL snippet of a URL that curl would glob ({ } [ ]) carries --globoff; then
// curl sends the same request line as the app's own send of that URL.
describe('a cURL snippet with --globoff sends what the app sends', () => {
  let fake;
  let raw;
  let env;
  const lines = [];
  before(async () => {
    fake = await startFakeServer();
    raw = await startRawServer((line) => {
      lines.push(line);
      return 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok';
    });
    env = { XDG_DATA_HOME: freshDataHome(), VAVIZ_VAULT_API_BASE: fake.base };
    const signIn = await runDriver([{ cmd: 'vaviz_login', args: ADA }], env);
    assert.equal(JSON.parse(signIn.lines[0]).ok?.status, 'ok', signIn.lines[0]);
  });
  after(() => {
    fake?.stop();
    raw?.stop();
  });

  // A Prometheus label filter and PostgREST filters, as their documentation writes them.
  for (const target of ['/api/v1/targets?labels={"job":"prometheus","a":"b"}', '/people?or=(age.lt.18,age.gt.21)&during=ov.[2017-01-01,2017-06-30]']) {
    it(target, async () => {
      lines.length = 0;
      const url = raw.url + target;
      const sent = await runDriver([{ cmd: 'vaviz_send', args: { request: { method: 'GET', url, proxy: { mode: 'off' } } } }], env);
      assert.equal(JSON.parse(sent.lines[0]).ok?.status, 200, sent.lines[0]);
      // The snippet's first line, as the code panel writes it for this request.
      // Run apart from this process, whose server answers it.
      const status = await new Promise((resolve) => spawn('bash', ['-c', `curl --globoff -X 'GET' '${url}' -sS -o /dev/null`], { stdio: 'inherit' }).on('close', resolve));
      assert.equal(status, 0);
      assert.deepEqual(lines, [`GET ${target} HTTP/1.1`, `GET ${target} HTTP/1.1`]);
    });
  }
});
