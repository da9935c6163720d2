// The real window, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { until, By } from 'selenium-webdriver';
import {
  ADA,
  appBinary,
  artifacts,
  byText,
  carelessRequest,
  inPage,
  launchApp,
  pollUntil,
  PROCESS_LIMIT_MS,
  saveScreenshot,
  startCarelessServer,
  startFakeServer,
  waitFor,
  waitGone,
} from './harness.mjs';

describe('the qm-vaviz window', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await app.driver.wait(until.elementLocated(By.css('.signin-card')), 10000);
  });
  after(async () => {
    if (app) {
      await saveScreenshot(app.driver, 'page.png').catch(() => {});
      spawnSync('import', ['-window', 'root', path.join(artifacts, 'window.png')], { env: process.env });
      await app.quit();
    }
  });

  it('opens the embedded page titled "Plorvex API" at 1200 × 800', async () => {
    assert.equal(await app.driver.getTitle(), 'Plorvex API');
    assert.match(await app.driver.getCurrentUrl(), /^plorvex:\/\/localhost\//);
    const rect = await app.driver.manage().window().getRect();
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 800);
  });

  it('answers the version and the status through the bridge', async () => {
    assert.deepEqual(await inPage(app.driver, () => window.__PLORVEX__.op('app.version')), { ok: '1.1.6' });
    const status = await inPage(app.driver, () => window.__PLORVEX__.invoke('vaviz_status', {}));
    assert.equal(status.ok.name, 'qm-vaviz');
    assert.equal(status.ok.version, '1.1.6');
    assert.match(status.ok.api_base, /^https:\/\//);
  });

  it('shows the browser preview where the shell bridge is absent, calling nothing', async () => {
    // Frames never receive the bridge script, so the page in a frame is the page outside the shell.
    const preview = await inPage(app.driver, async () => {
      const frame = document.createElement('iframe');
      frame.src = '/index.html';
      frame.style.width = '800px';
      frame.style.height = '600px';
      document.body.appendChild(frame);
      await new Promise((r) => frame.addEventListener('load', r));
      const doc = frame.contentDocument;
      for (const t0 = performance.now(); !doc.querySelector('.preview') && performance.now() - t0 < 30000; ) await new Promise((r) => setTimeout(r, 50));
      const result = {
        bridge: frame.contentWindow.__PLORVEX__ !== undefined,
        heading: doc.querySelector('.preview h1')?.textContent,
        line: doc.querySelector('.preview > p')?.textContent,
        notice: doc.querySelector('.vaultnotice-head')?.textContent,
        signIn: doc.querySelector('.signin-card') !== null,
      };
      frame.remove();
      return result;
    });
    assert.deepEqual(preview.ok, {
      bridge: false,
      heading: 'Plorvex API',
      line: 'Browser preview — running outside the desktop shell.',
      notice: 'This request uses a credential from your Plorvex Vault',
      signIn: false,
    });
    assert.doesNotMatch(app.stderr(), /refused a bridge message/);
  });

  it('answers commands with results and error texts', async () => {
    const call = (name, args) => inPage(app.driver, (n, a) => window.__PLORVEX__.invoke(n, a), name, args);
    assert.deepEqual(await call('parse_vault_ref', { input: 'vault://acme/c1#password' }), {
      ok: { org: 'acme', credential_id: 'c1', field: 'password' },
    });
    assert.deepEqual(await call('parse_vault_ref', { input: 'acme/c1' }), {
      err: 'invalid vault ref: missing vault:// scheme',
    });
    assert.deepEqual(await call('parse_vault_ref', {}), {
      err: 'invalid args `input` for command `parse_vault_ref`: command parse_vault_ref missing required key input',
    });
    assert.deepEqual(await call('Vaviz_status', {}), { err: 'command Vaviz_status not found' });
  });

  it('takes arguments that the page wrote as JSON text as it takes them written by the bridge', async () => {
    const call = (name, text) => inPage(app.driver, (n, t) => window.__PLORVEX__.invokeText(n, t), name, text);
    assert.deepEqual(await call('parse_vault_ref', '{"input":"vault://acme/c1#password"}'), {
      ok: { org: 'acme', credential_id: 'c1', field: 'password' },
    });
    assert.deepEqual(await call('parse_vault_ref', '{}'), {
      err: 'invalid args `input` for command `parse_vault_ref`: command parse_vault_ref missing required key input',
    });
    // A text that is not JSON is the native side's to refuse; arguments that are not text are refused at once.
    assert.deepEqual(await call('parse_vault_ref', '{"input":'), { err: 'invalid bridge message: invalid JSON' });
    assert.deepEqual(await call('parse_vault_ref', { input: 'vault://acme/c1#password' }), { err: 'the arguments must be JSON text' });
    assert.deepEqual(await call('Vaviz_status', '{}'), { err: 'command Vaviz_status not found' });
  });

  it('runs scripts on the window thread and stays responsive after a limit', async () => {
    const call = (name, args) => inPage(app.driver, (n, a) => window.__PLORVEX__.invoke(n, a), name, args);
    const script = (text) => call('vaviz_run_script', { phase: 'test', script: text, context: { response: { code: 200 } } });
    assert.deepEqual(await script('vaviz.check("ok", () => expect(vaviz.response.ok).toBeTrue())'), {
      ok: { checks: [{ name: 'ok', passed: true, error: null }], logs: [], varSets: [], request: { headers: [], url: null, body: null }, error: null },
    });
    const ended = await script('for (;;) {}');
    assert.equal(ended.ok.error, 'InternalError: loop iteration limit exceeded');
    assert.deepEqual(await call('parse_vault_ref', { input: 'vault://acme/c1#password' }), {
      ok: { org: 'acme', credential_id: 'c1', field: 'password' },
    });
  });

  it('keeps the message handler and its key out of reach of page scripts and frames', async () => {
    const probe = await inPage(app.driver, async () => {
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>frame</p>';
      document.body.appendChild(frame);
      await new Promise((r) => frame.addEventListener('load', r));
      // A page script that wraps JSON.stringify sees every text it writes during a call.
      const seen = [];
      const original = JSON.stringify;
      JSON.stringify = function (...args) {
        const text = original.apply(this, args);
        seen.push(String(text));
        return text;
      };
      let version;
      try {
        version = await window.__PLORVEX__.op('app.version');
      } finally {
        JSON.stringify = original;
      }
      const result = {
        version,
        top: window.webkit?.messageHandlers?.plorvex !== undefined,
        frame: frame.contentWindow.webkit?.messageHandlers?.plorvex !== undefined,
        keyed: seen.filter((t) => t.includes('"key"')),
      };
      frame.remove();
      return result;
    });
    assert.deepEqual(probe.ok, { version: '1.1.6', top: false, frame: false, keyed: [] });
  });

  it('answers bridge messages of any shape with an error and goes on', async () => {
    const answers = await inPage(app.driver, async () => {
      // Straight to the handler, wherever the page world can see one.
      const handler = window.webkit?.messageHandlers?.plorvex;
      const shapes = ['{"key":1}', '{"key":1,"kind":"invoke","name":"vaviz_status"}', '{"kind":7,"name":[]}', '[]', 'null', 'x'];
      const direct = [];
      for (const shape of handler ? shapes : []) {
        direct.push(await handler.postMessage(shape).then(() => 'answered', (e) => String(e?.message ?? e)));
      }
      // Through the relay, which adds the key, so the native side reads each shape.
      const deep = JSON.parse('['.repeat(200) + ']'.repeat(200));
      const requests = [
        { id: 900001, kind: 1, name: 'vaviz_status' },
        { id: 900002, kind: 'invoke', name: 7 },
        { id: 900003, kind: 'op', name: { a: 'b' } },
        { id: 900004, kind: 'op' },
        { id: 900005, kind: 'invoke', name: 'vaviz_status', args: deep },
      ];
      const relayed = await new Promise((resolve) => {
        const got = {};
        const listener = (e) => {
          // The id's digits, the outcome's letter, then the text.
          const [, id, outcome, text] = /^(\d+)([oen])([^]*)$/.exec(e.detail);
          if (!id.startsWith('90000')) return;
          got[`m${id.slice(-1)}`] = outcome === 'e' ? text : 'answered';
          if (Object.keys(got).length === requests.length + 1) resolve(got);
        };
        document.addEventListener('plorvex:reply', listener);
        // As the page world's half writes a request: the id's digits, then the rest as JSON.
        for (const { id, ...r } of requests) document.dispatchEvent(new CustomEvent('plorvex:request', { detail: `${id}${JSON.stringify(r)}` }));
        // Not JSON after the id: the native side says so.
        document.dispatchEvent(new CustomEvent('plorvex:request', { detail: '900006{"kind":"op",' }));
        // What has come back by then, should an answer never come.
        setTimeout(() => resolve(got), 30000);
      });
      return { direct, relayed, version: await window.__PLORVEX__.op('app.version') };
    });
    assert.ok(answers.ok, `the window stopped answering: ${JSON.stringify(answers)}`);
    assert.ok(answers.ok.direct.every((a) => a !== 'answered'), JSON.stringify(answers.ok.direct));
    assert.deepEqual(answers.ok.relayed, {
      m1: 'unknown bridge message',
      m2: 'unknown bridge message',
      m3: 'unknown bridge message',
      m4: 'unknown bridge message',
      m5: 'invalid bridge message: recursion limit exceeded',
      m6: 'invalid bridge message: invalid JSON',
    });
    assert.equal(answers.ok.version, '1.1.6');
  });

  it('carries every answer intact, whatever its text holds, and ignores answers it did not ask for', async () => {
    const result = await inPage(app.driver, async () => {
      const api = window.__PLORVEX__;
      // Texts that begin or are full of what frames an answer: digits, the outcome letters, quotes, escapes.
      const piece = '12o"1e{"id":3,"ok":"n"}\\\n\t\u2028 ü 🙂 ';
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      const cases = {
        large: settle(api.invoke('vaviz_run_script', { phase: 'test', script: `console.log(${JSON.stringify(piece)}.repeat(200000))`, context: {} })),
        error: settle(api.invoke('7e\n"1o', {})),
        null: settle(api.op('bridge.ready', {})),
        string: settle(api.op('app.version')),
      };
      const large = await cases.large;
      const answers = {
        large: large.ok?.logs?.[0] === piece.repeat(200000) ? 'intact' : JSON.stringify(large).slice(0, 200),
        error: await cases.error,
        null: await cases.null,
        string: await cases.string,
      };

      // Answers forged for a call in flight, each of a shape the relay never writes: all are ignored.
      const forge = (detail) => document.dispatchEvent(new CustomEvent('plorvex:reply', { detail }));
      let asked;
      const seeId = (e) => {
        asked = Number(/^\d+/.exec(e.detail)[0]);
        for (const detail of [`${asked}x"forged"`, `${asked}`, `x${asked}o"forged"`, ` ${asked}o"forged"`, `${'9'.repeat(17)}o"forged"`,
          `${asked + 1000}o"forged"`, `${asked + 1000}e forged`, JSON.stringify({ id: asked, ok: '"forged"' }), { id: asked, ok: '"forged"' }, null]) {
          forge(detail);
        }
      };
      document.addEventListener('plorvex:request', seeId, { once: true });
      answers.forged = await settle(api.op('app.version'));

      // Requests with an id the page world's half never writes go unanswered and unsent.
      const seen = [];
      const listener = (e) => seen.push(e.detail);
      document.addEventListener('plorvex:reply', listener);
      const request = JSON.stringify({ kind: 'op', name: 'app.version', args: {} });
      for (const detail of [`m1${request}`, `1.5${request}`, `-1${request}`, ` 7${request}`, `${2 ** 53}${request}`, `${'1'.repeat(17)}${request}`,
        `7 ${request}`, JSON.stringify({ id: 7, kind: 'op', name: 'app.version', args: {} }), { id: 7 }, null, `900100${request}`]) {
        document.dispatchEvent(new CustomEvent('plorvex:request', { detail }));
      }
      for (const t0 = performance.now(); !seen.includes('900100o"1.1.6"') && performance.now() - t0 < 30000; ) await new Promise((r) => setTimeout(r, 20));
      await new Promise((r) => setTimeout(r, 300));
      document.removeEventListener('plorvex:reply', listener);
      answers.odd_ids = seen.filter((d) => d.endsWith('o"1.1.6"'));
      return answers;
    });
    assert.deepEqual(result.ok, {
      large: 'intact',
      error: { err: 'command 7e\n"1o not found' },
      null: { ok: null },
      string: { ok: '1.1.6' },
      forged: { ok: '1.1.6' },
      odd_ids: ['900100o"1.1.6"'],
    });
  });

  it('delivers the native menu events to page listeners', async () => {
    await inPage(app.driver, async () => {
      window.__seen = [];
      await window.__PLORVEX__.op('event.listen', {
        event: 'open-settings',
        handler: (e) => window.__seen.push([e.event, e.payload]),
      });
    });
    // Ctrl+comma is the accelerator of "Settings…".
    const key = spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+comma'], { env: process.env });
    assert.equal(key.status, 0, key.stderr?.toString());
    await app.driver.wait(async () => (await app.driver.executeScript('return window.__seen.length')) > 0, 5000);
    assert.deepEqual(await app.driver.executeScript('return window.__seen'), [['open-settings', null]]);
    // The page itself opens Settings on its Appearance tab, over the sign-in card.
    await waitFor(app.driver, '.settings-dialog .settings-tabs [data-tab=appearance][aria-selected=true]');
    await (await waitFor(app.driver, byText('button', 'Close ×'))).click();
    await waitGone(app.driver, '.settings-dialog');
  });

  it('enforces the content security policy', async () => {
    const result = await inPage(app.driver, async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const style = document.createElement('style');
      style.textContent = 'body { background-color: rgb(1, 2, 3) !important; }';
      document.head.appendChild(style);
      const script = document.createElement('script');
      script.src = 'data:text/javascript,window.__dataScriptRan = true';
      document.head.appendChild(script);
      // The violations are reported as they happen: both of them, then.
      for (const t0 = performance.now(); violations.length < 2 && performance.now() - t0 < 30000; ) await new Promise((r) => setTimeout(r, 20));
      return {
        background: getComputedStyle(document.body).backgroundColor,
        ran: window.__dataScriptRan === true,
        violations,
      };
    });
    assert.notEqual(result.ok.background, 'rgb(1, 2, 3)');
    assert.equal(result.ok.ran, false);
    assert.ok(result.ok.violations.length >= 2, JSON.stringify(result.ok.violations));
  });

  it('refuses navigation away from the page and says so on standard error', async () => {
    await app.driver.executeScript("location.href = 'https://evil.example:8443/secret?token=1'");
    await app.driver.executeScript("window.open('https://popup.example/', '_blank')");
    await app.driver.executeScript(
      "const a = document.createElement('a'); a.id = 'blank-link'; a.target = '_blank';" +
        "a.href = 'https://tab.example:444/x'; a.textContent = 'out'; document.body.appendChild(a);",
    );
    await app.driver.findElement(By.id('blank-link')).click();
    const refused = ['https://evil.example:8443', 'https://popup.example', 'https://tab.example:444'];
    await pollUntil(() => refused.every((url) => app.stderr().includes(`qm-vaviz: refused navigation to ${url}\n`)), 'not every navigation is refused');
    assert.match(await app.driver.getCurrentUrl(), /^plorvex:\/\/localhost\//);
    assert.match(app.stderr(), /qm-vaviz: refused navigation to https:\/\/evil\.example:8443\n/);
    assert.match(app.stderr(), /qm-vaviz: refused navigation to https:\/\/popup\.example\n/);
    assert.match(app.stderr(), /qm-vaviz: refused navigation to https:\/\/tab\.example:444\n/);
    assert.doesNotMatch(app.stderr(), /secret\?token/);
  });

  it('refuses file access outside the paths the user picked', async () => {
    const outside = path.join(app.dataHome, 'outside.txt');
    const inData = path.join(app.dataHome, 'com.quillmarn.PlorvexApi', 'vaviz-store.enc');
    for (const target of [outside, inData]) {
      const written = await inPage(
        app.driver,
        (p) => window.__PLORVEX__.op('fs.writeTextFile', { path: p, contents: 'x' }),
        target,
      );
      assert.match(written.err ?? '', /^forbidden path: /);
      assert.equal(existsSync(target), false);
    }
    const read = await inPage(app.driver, () => window.__PLORVEX__.op('fs.readTextFile', { path: '/etc/hostname' }));
    assert.match(read.err ?? '', /^forbidden path: /);
  });

  it('hands a second launch to the running window and exits 0', () => {
    const second = spawnSync(appBinary, ['plorvex-api://sso/callback#state=x'], {
      env: { ...process.env, XDG_DATA_HOME: app.dataHome },
      timeout: PROCESS_LIMIT_MS,
    });
    assert.equal(second.status, 0, second.stderr?.toString());
  });
});

describe('the qm-vaviz window and a server that sends bytes that are not UTF-8', () => {
  let fake;
  let careless;
  let app;
  before(async () => {
    fake = await startFakeServer();
    careless = await startCarelessServer();
    app = await launchApp({ VAVIZ_VAULT_API_BASE: fake.base });
    await app.driver.wait(until.elementLocated(By.css('.signin-card')), 10000);
  });
  after(async () => {
    await app?.quit();
    fake?.stop();
    careless?.stop();
  });

  it('hands the page an error for a guarded redirect and the response whose header name was not UTF-8', async () => {
    const call = (name, args) => inPage(app.driver, (n, a) => window.__PLORVEX__.invoke(n, a), name, args);
    assert.equal((await call('vaviz_login', ADA)).ok?.status, 'ok');
    const guarded = await call('vaviz_send', { request: carelessRequest(careless, '/redirect', true) });
    assert.equal(typeof guarded.err, 'string', JSON.stringify(guarded));
    const header = await call('vaviz_send', { request: carelessRequest(careless, '/header', false) });
    assert.equal(header.ok?.status, 200, JSON.stringify(header));
    assert.equal(header.ok.body, 'ok');
  });
});
