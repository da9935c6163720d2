// Collection runs, data-driven runs, the JUnit report, flows and webhook
// triggers in the real window, against a loopback target and a receiver of
// the outbound run reports.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { answerFileChooser, byText, callDriver, domText, freePort, freshDataHome, rightClick, saveScreenshot, signedIn, startFakeServer, waitFor } from './harness.mjs';

// The target: /ok answers 200, /deny 401, /missing 404; /hold waits until released. `seen` lists every path asked for,
// `authorization` the Authorization header each path came with. What comes to /upload is kept: its Content-Type and body.
async function startTarget() {
  const held = [];
  const seen = [];
  const authorization = new Map();
  const uploads = [];
  let holding = false;
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    authorization.set(req.url, req.headers.authorization ?? null);
    if (req.url === '/upload') {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        uploads.push({ type: req.headers['content-type'] ?? '', body });
        res.writeHead(200, { 'Content-Type': 'application/json' }).end('{}');
      });
      return;
    }
    const answer = () => {
      const code = { '/ok': 200, '/deny': 401, '/missing': 404, '/hold': 200 }[req.url.split('?')[0]] ?? 500;
      res.writeHead(code, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ path: req.url }));
    };
    if (req.url.startsWith('/hold') && holding) held.push(answer);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: (p) => `http://127.0.0.1:${server.address().port}${p}`,
    seen,
    uploads,
    authorization,
    hold: () => (holding = true),
    release: () => {
      holding = false;
      held.splice(0).forEach((go) => go());
    },
    stop: () => server.close(),
  };
}

// The receiver of outbound run reports: every body posted to it, and a wait for the next one.
async function startReceiver() {
  const bodies = [];
  const waiters = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      bodies.push(JSON.parse(body));
      waiters.splice(0).forEach((wake) => wake());
      res.end('{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/reports`,
    bodies,
    async next(count) {
      while (bodies.length < count) await new Promise((wake) => waiters.push(wake));
      return bodies[count - 1];
    },
    stop: () => server.close(),
  };
}

const request = (id, name, url) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] });

function seed(dataHome, doc) {
  const run = callDriver([{ cmd: 'store_save', args: { doc } }], { XDG_DATA_HOME: dataHome });
  assert.equal(run.status, 0, run.err);
}

async function headline(driver, expected) {
  await driver.wait(async () => (await driver.findElements(By.css('.rr-head .rr-title'))).length > 0 && (await driver.findElement(By.css('.rr-head .rr-title')).getText()) === expected, 15000, `the report never read ${expected}`);
}

describe('runs in the window', () => {
  let fake, target, receiver, app, files, hookPort;

  before(async () => {
    [fake, target, receiver] = await Promise.all([startFakeServer(), startTarget(), startReceiver()]);
    hookPort = await freePort();
    files = mkdtempSync(path.join(tmpdir(), 'qm-vaviz-runs-'));
    const dataHome = freshDataHome();
    seed(dataHome, {
      collections: [
        { id: 'api', name: 'Billing API', requests: [request('a1', 'List', target.url('/ok')), request('a2', 'Secret', target.url('/deny')), request('a3', 'Again', target.url('/ok'))] },
        {
          id: 'data',
          name: 'Data driven',
          requests: [request('d1', 'Held', target.url('/hold?row={{row}}')), request('d2', 'Gone', target.url('/missing'))],
          folders: [{ id: 'f', name: 'Inner', requests: [request('d3', 'Inner ok', target.url('/ok'))] }],
        },
        {
          id: 'vb',
          name: 'Vault basic',
          requests: [],
          folders: [
            {
              id: 'fv',
              name: 'Vaulted',
              variables: [['tok', 'vault://acme/cred-1#key']],
              requests: [{ ...request('v1', 'Basic vault', target.url('/ok?basic')), basic_auth: { username: 'ada', password: '{{tok}}' } }],
            },
            { id: 'fp', name: 'Plain', requests: [request('v2', 'After', target.url('/ok?after'))] },
          ],
        },
        {
          id: 'up',
          name: 'Uploads',
          variables: [['who', 'Ada']],
          requests: [
            {
              ...request('u1', 'Caption', target.url('/upload')),
              method: 'PUT',
              body_type: 'multipart',
              parts: [
                { name: 'caption', kind: 'text', value: 'hi {{who}}' },
                { name: 'note', kind: 'text', value: 'two' },
              ],
            },
          ],
        },
        {
          id: 'vt',
          name: 'Vault bearer',
          // `spare` names a credential the vault cannot give: borrowing it would fail the request.
          variables: [['tok', 'vault://acme/cred-1#key'], ['spare', 'vault://acme/cred-9#key']],
          requests: [{ ...request('t1', 'Spaced bearer', target.url('/ok?bearer')), bearer: '{{ tok }}' }, request('t2', 'No secret', target.url('/ok?none'))],
        },
      ],
      environments: [{ id: 'env', name: 'Dev', vars: [] }],
      history: [],
      globals: [],
      flows: [{ id: 'fl', name: 'Sign-in chain', steps: ['a1', 'a2', 'a3'].map((r, i) => ({ id: `s${i}`, collection_id: 'api', request_id: r })) }],
      webhooks: { port: hookPort, inbound: [{ id: 'trig', path: '/hook', collection_id: 'api' }], outbound: [{ id: 'out', url: receiver.url }] },
    });
    await fake.control('secret', { credential_id: 'cred-1', field: 'key', value: 'k-secret-1' });
    app = await signedIn(fake, dataHome);
  });

  after(async () => {
    await app?.quit();
    fake?.stop();
    target?.stop();
    receiver?.stop();
  });

  it('runs a collection from the palette and counts the 401 as failed', async () => {
    const driver = app.driver;
    await waitFor(driver, byText('span', 'Billing API'));
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    const input = await waitFor(driver, '.pal-input');
    await input.sendKeys('billing api');
    assert.equal(await domText(driver, '.pal-row.on .pal-label'), 'Billing API');
    await input.sendKeys(Key.ENTER);
    await headline(driver, 'Run results — 2/3 passed, 1 failed');
    const rows = await driver.executeScript(`return [...document.querySelectorAll('.runrow')].map((r) => r.textContent)`);
    assert.equal(rows.length, 3);
    assert.match(rows[1], /^401Secretexpected 2xx\/3xx, got 401\d+ ms$/);
    const summary = await receiver.next(1);
    assert.deepEqual(Object.keys(summary), ['collection', 'total', 'passed', 'failed', 'durationMs']);
    assert.deepEqual({ ...summary, durationMs: 0 }, { collection: 'Billing API', total: 3, passed: 2, failed: 1, durationMs: 0 });
    await saveScreenshot(driver, 'runner-palette-run.png');
  });

  it('runs once per row of a CSV file and exports a JUnit report that xmllint reads', async () => {
    const driver = app.driver;
    const csv = path.join(files, 'rows.csv');
    writeFileSync(csv, 'row\n1\n2\n3\n');
    target.hold();
    await driver.executeScript(
      `const head = [...document.querySelectorAll('.coll-head')].find((h) => h.querySelector('.cname')?.textContent === 'Data driven');
       const r = head.getBoundingClientRect();
       head.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 10, clientY: r.y + 5 }));`,
    );
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()="Run with data file…"]`))).click();
    await answerFileChooser('Open', csv);
    // No environment is selected and the collection holds a placeholder: the window asks first.
    await (await waitFor(driver, byText('button', 'Run anyway'))).click();
    await headline(driver, 'Running 0/9');
    target.release();
    await headline(driver, 'Run results — 6/9 passed, 3 failed');
    const reasons = await driver.executeScript(`return [...document.querySelectorAll('.runrow .rr-why')].map((r) => r.textContent)`);
    assert.deepEqual(reasons, ['expected 2xx/3xx, got 404', 'expected 2xx/3xx, got 404', 'expected 2xx/3xx, got 404']);

    const report = path.join(files, 'vaviz-run.junit.xml');
    await (await waitFor(driver, byText('button', 'JUnit'))).click();
    await answerFileChooser('Save', report);
    await driver.wait(async () => {
      try {
        return readFileSync(report, 'utf8').length > 0;
      } catch {
        return false;
      }
    }, 15000);
    const lint = spawnSync('xmllint', ['--noout', report]);
    assert.equal(lint.status, 0, lint.stderr.toString());
    assert.match(readFileSync(report, 'utf8'), /<testsuites tests="9" failures="3" time="\d+\.\d{3}">/);
  });

  it('stops a flow at the 401', async () => {
    const driver = app.driver;
    await (await waitFor(driver, byText('button', 'Tools ▾'))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[starts-with(normalize-space(),"Flows")]`))).click();
    await (await waitFor(driver, '.flowlistrow')).click();
    await (await waitFor(driver, byText('button', 'Run flow'))).click();
    const message = await waitFor(driver, '.flownode.fail .flowmsg', 15000);
    assert.equal(await message.getText(), 'HTTP 401 — flow stopped here');
    const states = await driver.executeScript(`return [...document.querySelectorAll('.flownode')].map((n) => n.className)`);
    assert.deepEqual(states, ['flownode pass', 'flownode fail', 'flownode idle']);
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'flowedit')]//button[normalize-space()="Close"]`))).click();
  });

  it('starts the run on an inbound webhook and posts the summary to the outbound receiver', async () => {
    const before = receiver.bodies.length;
    const curl = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', `http://127.0.0.1:${hookPort}/hook`]);
    assert.equal(curl.status, 0, curl.stderr.toString());
    const summary = await receiver.next(before + 1);
    assert.deepEqual({ ...summary, durationMs: 0 }, { collection: 'Billing API', total: 3, passed: 2, failed: 1, durationMs: 0 });
    await headline(app.driver, 'Run results — 2/3 passed, 1 failed');
  });
  it('fails a request whose Basic credentials hold a vault-held variable without borrowing or sending it, and runs the rest', async () => {
    const driver = app.driver;
    const resolves = (await fake.requests()).filter((r) => r.path === '/vault/resolve').length;
    await driver.executeScript(
      `const head = [...document.querySelectorAll('.coll-head')].find((h) => h.querySelector('.cname')?.textContent === 'Vault basic');
       const r = head.getBoundingClientRect();
       head.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 10, clientY: r.y + 5 }));`,
    );
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()="Run collection"]`))).click();
    await (await waitFor(driver, byText('button', 'Run anyway'))).click();
    await headline(driver, 'Run results — 1/2 passed, 1 failed');
    const rows = await driver.executeScript(`return [...document.querySelectorAll('.runrow')].map((r) => [r.querySelector('.rr-why')?.textContent ?? null, r.textContent])`);
    assert.equal(rows.length, 2);
    assert.equal(
      rows[0][0],
      "Basic credentials can't hold the vault-held variable {{tok}}: the vault fills it in only after the credentials are encoded, so the request would carry the placeholder. " +
        'Type the value here, or borrow the secret with "HTTP Digest" or "Vault credential" under Auth.',
    );
    assert.match(rows[1][1], /^200After/);
    assert.ok(target.seen.includes('/ok?after'));
    assert.ok(!target.seen.includes('/ok?basic'), 'the refused request reached the target');
    assert.equal((await fake.requests()).filter((r) => r.path === '/vault/resolve').length, resolves);
    await saveScreenshot(driver, 'runner-basic-vault-refused.png');
  });

  it('sends the text parts of a form-data request in a run', async () => {
    const driver = app.driver;
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    const input = await waitFor(driver, '.pal-input');
    await input.sendKeys('uploads');
    assert.equal(await domText(driver, '.pal-row.on .pal-label'), 'Uploads');
    await input.sendKeys(Key.ENTER);
    // The collection's own variable fills the placeholder; no environment is selected, so the window asks first.
    await (await waitFor(driver, byText('button', 'Run anyway'))).click();
    await headline(driver, 'Run results — 1/1 passed');
    assert.equal(target.uploads.length, 1);
    const [{ type, body }] = target.uploads;
    const boundary = /^multipart\/form-data; boundary=(.+)$/.exec(type)?.[1];
    assert.ok(boundary, type);
    const parts = body.split(`--${boundary}`).slice(1, -1).map((p) => p.replace(/^\r\n/, '').replace(/\r\n$/, '').split('\r\n\r\n'));
    assert.deepEqual(parts.map(([head, value]) => [/name="([^"]+)"/.exec(head)?.[1], value]), [['caption', 'hi Ada'], ['note', 'two']]);
  });

  it('fills a vault-held bearer token written with blanks, borrowing only the secret each request uses', async () => {
    const driver = app.driver;
    const resolvesOf = async () => (await fake.requests()).filter((r) => r.path === '/vault/resolve').map((r) => JSON.parse(r.body).credential_id);
    const before = (await resolvesOf()).length;
    await rightClick(driver, By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()='Vault bearer']]`));
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()="Run collection"]`))).click();
    await (await waitFor(driver, byText('button', 'Run anyway'))).click();
    await headline(driver, 'Run results — 2/2 passed');
    assert.equal(target.authorization.get('/ok?bearer'), 'Bearer k-secret-1');
    assert.equal(target.authorization.get('/ok?none'), null);
    assert.deepEqual((await resolvesOf()).slice(before), ['cred-1']);
    await saveScreenshot(driver, 'runner-vault-bearer.png');
  });

  it('puts one borrow per borrowed secret of a run in the ledger and the audit file', async () => {
    const driver = app.driver;
    const borrowed = async () =>
      Number(await driver.executeScript(`return [...document.querySelectorAll('.cfchip')].find((c) => c.textContent.startsWith('Credentials borrowed'))?.querySelector('.tnum')?.textContent ?? 'NaN'`));
    const before = await borrowed();
    const resolvesBefore = (await fake.requests()).filter((r) => r.path === '/vault/resolve').length;
    await rightClick(driver, By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()='Vault bearer']]`));
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()="Run collection"]`))).click();
    await (await waitFor(driver, byText('button', 'Run anyway'))).click();
    await headline(driver, 'Run results — 2/2 passed');
    // One secret was released for the run (the bearer's {{tok}}): the ledger counts it once, as the vault did.
    await driver.wait(async () => (await borrowed()) === before + 1, 10000, 'the ledger did not count the run\'s borrow');
    assert.equal((await fake.requests()).filter((r) => r.path === '/vault/resolve').length, resolvesBefore + 1);

    const file = path.join(files, 'vaviz-audit.csv');
    await (await waitFor(driver, byText('button', 'Export audit'))).click();
    await answerFileChooser('Save', file);
    let csv = '';
    await driver.wait(() => {
      try {
        csv = readFileSync(file, 'utf8');
        return csv.length > 0;
      } catch {
        return false;
      }
    }, 15000);
    const rows = csv.split('\n').slice(1).map((line) => line.split('","').map((c) => c.replace(/^"|"$/g, '')));
    const borrows = rows.filter(([, kind, tag]) => kind === 'borrow' && tag === 'BORROW');
    assert.equal(borrows.length, before + 1, csv);
    assert.deepEqual(borrows.at(-1).slice(3, 4), ['{{tok}}']);
    assert.equal(borrows.at(-1)[5], '· audited · CREDENTIAL_RESOLVED');
    await saveScreenshot(driver, 'runner-borrow-ledger.png');
  });
});
