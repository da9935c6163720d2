// A large answer in the real window: a response body long enough to be held
// by the native side and fetched in pieces reaches the page byte for byte as
// the headless driver answers it (characters cut at every boundary, a leading
// byte order mark, controls and NUL, bytes that are not UTF-8, a body that is
// not text, an empty one, sizes at the edges of lifting and holding); and the
// pane draws such a body as it draws any other, streamed at full speed, its
// secret masked.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { domText, freshDataHome, inPage, openDriver, seedWorkspace, signedIn, startFakeServer, typeInto, waitFor } from './harness.mjs';

const KiB = 1024;
const MiB = 1024 * KiB;
const PANE = '.tabpane:not([hidden])';

/** `unit` repeated to exactly `size` bytes (the last repeat cut wherever it falls), after `lead`. */
function bytesOf(unit, size, lead = Buffer.alloc(0)) {
  const out = Buffer.alloc(size);
  lead.copy(out);
  for (let at = lead.length; at < size; at += unit.length) unit.copy(out, at, 0, Math.min(unit.length, size - at));
  return out;
}

const u = (text) => Buffer.from(text, 'utf8');
// Each body the target serves, by name: [content type, bytes].
const BODIES = {
  // Three- and four-byte characters, one byte off, so that every 1 MiB and 8 KiB boundary falls inside one.
  'characters across boundaries': ['application/json', bytesOf(u('€𝄞é"\\\n'), 3 * MiB + 1, u('x'))],
  'a leading byte order mark': ['text/plain; charset=utf-8', bytesOf(u('text ünïcode '), 2 * MiB, u('\uFEFF'))],
  'NUL and every control': ['text/plain', bytesOf(Buffer.from(Array.from({ length: 32 }, (_, i) => i).concat([0x7f, 0x22, 0x5c])), 2 * MiB)],
  'bytes that are not UTF-8 among text': ['text/plain', bytesOf(Buffer.from([0x61, 0xc3, 0x28, 0x80, 0xed, 0xa0, 0x80, 0xf8, 0x88, 0xc0, 0xaf, 0xe2, 0x82]), 2 * MiB + 3)],
  'a body that is not text': ['image/png', bytesOf(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff, 0xfe]), 2 * MiB + 1)],
  'an empty body': ['application/json', Buffer.alloc(0)],
  'a body just under the lifting length': ['text/plain', bytesOf(u('a'), 64 * KiB - 3)],
  'a body of the lifting length': ['text/plain', bytesOf(u('a'), 64 * KiB - 2)],
  'a body just over the lifting length': ['text/plain', bytesOf(u('a'), 64 * KiB - 1)],
  'a body of a piece': ['text/plain', bytesOf(u('é'), MiB)],
  'a body of a piece and a byte': ['text/plain', bytesOf(u('é'), MiB + 1, u('b'))],
};

// Built from parts so that no literal credential shape stands in the source.
const SECRET = 'AKIA' + 'IOSFODNN7EXAMPLE';
const ITEMS = 80000;
// A JSON body of about 3 MB, the secret in its last records.
const SECRET_BODY = JSON.stringify({ items: Array.from({ length: ITEMS }, (_, i) => ({ id: i, name: i === ITEMS - 3 ? SECRET : `item ${i}` })) });

// 20 MiB of JSON, written to the socket at once.
const BIG = bytesOf(u('{"id":1,"name":"item","note":"lorem ipsum dolor sit amet"},'), 20 * MiB);

async function startTarget() {
  const server = http.createServer((req, res) => {
    // No date: the page's answer and the driver's are compared whole.
    res.sendDate = false;
    const name = decodeURIComponent(req.url.slice(1));
    const [type, body] =
      name === 'secret' ? ['application/json', Buffer.from(SECRET_BODY)] : name === 'big' ? ['application/json', BIG] : BODIES[name] ?? ['text/plain', Buffer.from('none')];
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

const spec = (url) => ({ method: 'GET', url, headers: [], guard_private_hosts: false });
const without = ({ duration_ms: _, ...rest }) => rest;

describe('a large answer in the window', () => {
  let server;
  let target;
  let app;
  let dataHome;
  before(async () => {
    server = await startFakeServer();
    target = await startTarget();
    dataHome = freshDataHome();
    seedWorkspace(dataHome, { collections: [{ id: 'c', name: 'Bodies', requests: [{ id: 's', name: 'Secret body', method: 'GET', url: `${target.url}/secret`, headers: [], params: [] }] }], environments: [], history: [], globals: [] });
    app = await signedIn(server, dataHome);
    await app.driver.manage().setTimeouts({ script: 120000 });
  });
  after(async () => {
    await app?.quit();
    server?.stop();
    target?.stop();
  });

  it('reaches the page exactly as the driver answers it, whatever its bytes', async () => {
    const cli = openDriver({ XDG_DATA_HOME: dataHome, VAVIZ_VAULT_API_BASE: server.base });
    try {
      for (const name of Object.keys(BODIES)) {
        const url = `${target.url}/${encodeURIComponent(name)}`;
        const driven = await cli.call('vaviz_send', { request: spec(url) });
        assert.equal(driven.err, undefined, `${name}: ${driven.err}`);
        const paged = await inPage(app.driver, (s) => window.__PLORVEX__.invoke('vaviz_send', { request: s }), spec(url));
        assert.equal(paged.err, undefined, `${name}: ${paged.err}`);
        assert.deepEqual(without(paged.ok), without(driven.ok), name);
      }
    } finally {
      await cli.close();
    }
  });

  it('streams a preview of a body served at full speed only until the body is complete: the answer brings the rest', async () => {
    const seen = await inPage(app.driver, async (url) => {
      const events = [];
      const id = await window.__PLORVEX__.op('event.listen', { event: 'vaviz-stream', handler: (e) => events.push(e.payload) });
      const answer = await window.__PLORVEX__.invoke('vaviz_send', { request: { method: 'GET', url, headers: [], guard_private_hosts: false, stream: true, stream_id: 'big' } });
      await new Promise((r) => setTimeout(r, 500));
      await window.__PLORVEX__.op('event.unlisten', { event: 'vaviz-stream', id });
      const mine = events.filter((e) => e.id === 'big');
      const text = mine.map((e) => e.text).join('');
      const last = mine[mine.length - 1];
      return { length: answer.body.length, starts: answer.body.startsWith(text), text: text.length, last: { done: last.done, skipped: last.skipped, received: last.received } };
    }, `${target.url}/big`);
    assert.equal(seen.err, undefined, seen.err);
    const { length, starts, text, last } = seen.ok;
    assert.equal(length, 20 * MiB);
    assert.ok(starts, 'the preview is not the beginning of the body');
    assert.equal(last.done, true);
    assert.equal(last.received, 20 * MiB);
    assert.ok(last.skipped > 0, 'the preview carried all of a complete body before its answer');
    assert.equal(text + last.skipped, 20 * MiB);
  });

  it('draws a held body in the pane pretty printed, its secret masked, and finds in it', async () => {
    const driver = app.driver;
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()='Secret body']]`), 20000)).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and normalize-space()='Send']`))).click();
    const note = await waitFor(driver, `${PANE} .windownote`, 60000);
    const lines = Number((await note.getText()).match(/Showing ([\d,]+) lines/)[1].replace(/,/g, ''));
    assert.ok(lines > ITEMS * 4, `${lines} lines`);
    assert.ok((await domText(driver, `${PANE} .respbody.virt .vwin`)).startsWith('{\n  "items": [\n    {\n      "id": 0,'));
    await typeInto(driver, `${PANE} input[aria-label="Find in response"]`, `item ${ITEMS - 1}`);
    await driver.wait(async () => (await domText(driver, `${PANE} pre.respbody`)) === `      "name": "item ${ITEMS - 1}"`, 20000);
    assert.ok(!(await driver.executeScript('return document.body.textContent')).includes(SECRET), 'the secret is drawn in the clear');
    await driver.executeScript(`document.querySelector('.tabpane:not([hidden]) input[aria-label="Find in response"]').value = ''`);
  });
});
