// WebSocket connections through the headless driver: the real command table
// against the echo peer (npm `ws`), tinyproxy with and without Basic
// authentication, a silent server and the fake Quillmarn server's vault.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ADA, driverBinary, freePort, freshDataHome, pollUntil, runDriver, startFakeServer, WAIT_FLOOR_MS } from './harness.mjs';
import { startWsPeer } from './ws_peer.mjs';

const SECRET = 'S3cr3t-from-the-vault';

// The driver kept open: lines go in one at a time, and the test waits for
// the output lines it needs before it writes the next.
function openDriver(env) {
  const child = spawn(driverBinary, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  let text = '';
  const waiting = [];
  const lines = () => text.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const check = () => {
    for (const w of [...waiting]) {
      const found = lines().find(w.match);
      if (found) {
        waiting.splice(waiting.indexOf(w), 1);
        clearTimeout(w.timer);
        w.resolve(found);
      }
    }
  };
  child.stdout.on('data', (chunk) => {
    text += chunk.toString();
    check();
  });
  const exited = new Promise((resolve) => child.on('close', resolve));
  return {
    send: (line) => child.stdin.write(`${JSON.stringify(line)}\n`),
    waitFor: (match, what) =>
      new Promise((resolve, reject) => {
        const w = { match, resolve };
        w.timer = setTimeout(() => reject(new Error(`no ${what} in:\n${text}`)), WAIT_FLOOR_MS);
        waiting.push(w);
        check();
      }),
    wsEvents: (id) => lines().filter((l) => l.event === 'vaviz-ws' && l.payload.id === id).map((l) => l.payload),
    async end() {
      child.stdin.end();
      await exited;
      return text;
    },
  };
}

const answered = (id) => (l) => l.id === id && ('ok' in l || 'err' in l);
const wsEvent = (id, kind) => (l) => l.event === 'vaviz-ws' && l.payload.id === id && l.payload.kind === kind;

// tinyproxy in the foreground on a free port, optionally asking for Basic authentication.
async function startTinyproxy(basicAuth) {
  const dir = mkdtempSync(path.join(tmpdir(), 'qm-vaviz-tinyproxy-'));
  const port = await freePort();
  const conf = [`Port ${port}`, 'Listen 127.0.0.1', 'Allow 127.0.0.1', 'Timeout 30', `LogFile "${dir}/log"`];
  if (basicAuth) conf.push(`BasicAuth ${basicAuth.user} ${basicAuth.password}`);
  writeFileSync(path.join(dir, 'conf'), `${conf.join('\n')}\n`);
  const child = spawn('tinyproxy', ['-d', '-c', path.join(dir, 'conf')], { stdio: 'ignore' });
  await pollUntil(
    () =>
      new Promise((resolve) => {
        const s = net.connect(port, '127.0.0.1', () => resolve(s.end() && true));
        s.on('error', () => resolve(false));
      }),
    'tinyproxy does not listen',
    25,
  );
  return {
    url: `http://127.0.0.1:${port}`,
    log: () => readFileSync(path.join(dir, 'log'), 'utf8'),
    stop: () => {
      child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('WebSocket connections through qm-vaviz-call', () => {
  let fake;
  let peer;
  let plainProxy;
  let authProxy;
  let silent;
  let env;

  before(async () => {
    fake = await startFakeServer();
    peer = await startWsPeer();
    plainProxy = await startTinyproxy();
    authProxy = await startTinyproxy({ user: 'proxyuser', password: 'proxy-pw' });
    silent = net.createServer(() => {}); // accepts, never answers the upgrade
    await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
    env = { XDG_DATA_HOME: freshDataHome(), VAVIZ_VAULT_API_BASE: fake.base };
    const signIn = await runDriver([{ cmd: 'vaviz_login', args: ADA }], env);
    assert.equal(JSON.parse(signIn.lines[0]).ok?.status, 'ok', signIn.lines[0]);
    await fake.control('secret', { credential_id: 'tok', field: 'value', value: SECRET });
    await fake.control('secret', { credential_id: 'bearer', field: 'value', value: 'vault-bearer' });
    await fake.control('secret', { credential_id: 'proxy', field: 'password', value: 'proxy-pw' });
  });
  after(async () => {
    await peer?.stop();
    plainProxy?.stop();
    authProxy?.stop();
    silent?.close();
    fake?.stop();
  });

  it('opens with a borrowed secret, echoes, closes once; the peer sees the secret, the output never does', async () => {
    const before = peer.handshakes();
    const d = openDriver(env);
    d.send({
      id: 1,
      cmd: 'vaviz_ws_connect',
      args: {
        request: {
          id: 'dock-1',
          url: `${peer.url}/echo?t={{tok}}`,
          headers: [['X-Token', 'Bearer {{tok}}']],
          subprotocols: ['chat'],
          secret_vars: [{ name: 'tok', credential_id: 'tok', field: 'value' }],
        },
      },
    });
    assert.deepEqual(await d.waitFor(answered(1), 'connect answer'), { id: 1, ok: null });
    const open = (await d.waitFor(wsEvent('dock-1', 'open'), 'open event')).payload;
    assert.deepEqual(open, { id: 'dock-1', kind: 'open', text: 'chat', binary: false, bytes: 0, code: 101 });
    assert.equal(peer.handshakes(), before + 1);

    // The peer saw the secret in the URL and in the header.
    d.send({ id: 2, cmd: 'vaviz_ws_send', args: { id: 'dock-1', text: `has /echo?t=${SECRET}` } });
    assert.equal((await d.waitFor(wsEvent('dock-1', 'message'), 'answer')).payload.text, 'yes');
    d.send({ id: 8, cmd: 'vaviz_ws_send', args: { id: 'dock-1', text: `has Bearer ${SECRET}` } });
    await d.waitFor((l) => wsEvent('dock-1', 'message')(l) && d.wsEvents('dock-1').length >= 3, 'second answer');
    assert.equal(d.wsEvents('dock-1')[2].text, 'yes');

    const text = 'h\u00e9llo w\u00f6rld \u2603';
    d.send({ id: 3, cmd: 'vaviz_ws_send', args: { id: 'dock-1', text } });
    await d.waitFor((l) => wsEvent('dock-1', 'message')(l) && l.payload.text === text, 'echo');
    d.send({ id: 4, cmd: 'vaviz_ws_status', args: { id: 'dock-1' } });
    assert.deepEqual(await d.waitFor(answered(4), 'status'), { id: 4, ok: true });
    d.send({ id: 5, cmd: 'vaviz_ws_close', args: { id: 'dock-1' } });
    assert.deepEqual(await d.waitFor(answered(5), 'close answer'), { id: 5, ok: null });
    await d.waitFor(wsEvent('dock-1', 'close'), 'close event');
    d.send({ id: 6, cmd: 'vaviz_ws_send', args: { id: 'dock-1', text: 'late' } });
    assert.deepEqual(await d.waitFor(answered(6), 'late send'), { id: 6, err: 'http error: WebSocket "dock-1" is not connected' });
    d.send({ id: 7, cmd: 'vaviz_ws_status', args: { id: 'dock-1' } });
    assert.deepEqual(await d.waitFor(answered(7), 'status'), { id: 7, ok: false });
    const output = await d.end();

    const events = output.split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((l) => l.event === 'vaviz-ws');
    const echo = events.find((e) => e.payload.text === text).payload;
    assert.equal(echo.bytes, Buffer.byteLength(text, 'utf8'));
    assert.equal(echo.binary, false);
    assert.deepEqual(events.map((e) => e.payload.kind), ['open', 'message', 'message', 'message', 'close'], output);
    assert.equal(events.at(-1).payload.code, null);
    assert.ok(!output.includes(SECRET), output);
  });

  it('tunnels through tinyproxy with the borrowed proxy password, in purpose order; without credentials the 407', async () => {
    const purposes = async () =>
      (await fake.requests()).filter((r) => r.path === '/vault/resolve').map((r) => JSON.parse(r.body).purpose);
    const earlier = (await purposes()).length;
    const request = (proxy) => ({
      id: 'dock-2',
      url: `${peer.url}/?t={{tok}}`,
      secret_vars: [{ name: 'tok', credential_id: 'tok', field: 'value' }],
      auth: { credential_id: 'bearer', field: 'value', scheme: 'bearer' },
      proxy,
    });
    const d = openDriver(env);
    d.send({
      id: 1,
      cmd: 'vaviz_ws_connect',
      args: { request: request({ mode: 'custom', url: authProxy.url, username: 'proxyuser', credential_id: 'proxy' }) },
    });
    assert.deepEqual(await d.waitFor(answered(1), 'connect through the proxy'), { id: 1, ok: null });
    await d.waitFor(wsEvent('dock-2', 'open'), 'open');
    d.send({ id: 2, cmd: 'vaviz_ws_send', args: { id: 'dock-2', text: 'through tinyproxy' } });
    await d.waitFor((l) => wsEvent('dock-2', 'message')(l) && l.payload.text === 'through tinyproxy', 'echo');
    d.send({ id: 3, cmd: 'vaviz_ws_close', args: { id: 'dock-2' } });
    await d.waitFor(wsEvent('dock-2', 'close'), 'close');
    d.send({ id: 4, cmd: 'vaviz_ws_connect', args: { request: { id: 'dock-3', url: peer.url, proxy: { mode: 'custom', url: authProxy.url } } } });
    assert.deepEqual(await d.waitFor(answered(4), 'refused tunnel'), {
      id: 4,
      err: 'http error: the egress proxy refused the tunnel: HTTP/1.0 407 Proxy Authentication Required',
    });
    d.send({ id: 5, cmd: 'vaviz_ws_connect', args: { request: { id: 'dock-4', url: peer.url, proxy: { mode: 'custom', url: plainProxy.url } } } });
    assert.deepEqual(await d.waitFor(answered(5), 'plain tunnel'), { id: 5, ok: null });
    d.send({ id: 6, cmd: 'vaviz_ws_close', args: { id: 'dock-4' } });
    await d.waitFor(wsEvent('dock-4', 'close'), 'close');
    await d.end();
    assert.match(plainProxy.log(), /CONNECT/);

    const target = peer.url.replace('ws://', '');
    assert.deepEqual((await purposes()).slice(earlier), [
      `vaviz websocket environment variable to ${target}`,
      `vaviz websocket connect to ${target}`,
      `vaviz websocket egress proxy to ${authProxy.url.replace('http://', '')}`,
    ]);
  });

  it('refuses a socks proxy, a silent server after the given time, a private host, a missing session and a step-up demand', async () => {
    const before = peer.handshakes();
    const connect = (id, request) => ({ id, cmd: 'vaviz_ws_connect', args: { request: { id: `x${id}`, ...request } } });
    const run = await runDriver(
      [
        connect(1, { url: peer.url, proxy: { mode: 'custom', url: 'socks5://127.0.0.1:1080' } }),
        connect(2, { url: `ws://127.0.0.1:${silent.address().port}/`, connect_timeout_ms: 400 }),
        connect(3, { url: `${peer.url}/`, guard_private_hosts: true }),
      ],
      env,
    );
    const byId = Object.fromEntries(run.lines.map((l) => JSON.parse(l)).filter((l) => 'id' in l).map((l) => [l.id, l]));
    assert.equal(
      byId[1].err,
      'http error: the configured egress proxy is socks5://, which the WebSocket dial cannot tunnel through. Refusing to ' +
        'connect directly, because that would send this traffic outside the proxy your HTTP requests use. Use an ' +
        'http:// proxy for WebSocket, or set the proxy mode to "off" for this request (#538).',
    );
    assert.equal(byId[2].err, 'http error: WebSocket connect timed out after 400ms');
    assert.equal(
      byId[3].err,
      'http error: blocked by SSRF policy: this collection was shared with you, so it may not open a WebSocket to the ' +
        'private/internal host "127.0.0.1" (#465)',
    );

    const withSecret = connect(4, { url: `${peer.url}/?t={{tok}}`, secret_vars: [{ name: 'tok', credential_id: 'tok', field: 'value' }] });
    const signedOut = await runDriver([{ id: 'out', cmd: 'vaviz_logout' }, withSecret], env);
    const answers = Object.fromEntries(signedOut.lines.map((l) => JSON.parse(l)).map((l) => [l.id, l]));
    assert.equal(answers[4].err, 'session_expired: you are not signed in to Plorvex');
    const signIn = await runDriver([{ cmd: 'vaviz_login', args: ADA }], env);
    assert.equal(JSON.parse(signIn.lines[0]).ok?.status, 'ok', signIn.lines[0]);
    await fake.setUser({ step_up_required: true });
    try {
      const stepUp = await runDriver([withSecret], env);
      assert.equal(JSON.parse(stepUp.lines[0]).err, 'step_up_required: verify a second factor before borrowing a credential');
    } finally {
      await fake.setUser({});
    }
    assert.equal(peer.handshakes(), before, 'none of these reached the peer');
  });
  it('reads a flooding peer only as fast as whoever reads the driver takes its events', async (t) => {
    const child = spawn(driverBinary, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    // Lines are counted, not kept: a flood of 64 KiB messages would fill the test's own memory.
    let pending = '';
    let floodMessages = 0;
    const others = [];
    let notify = () => {};
    child.stdout.on('data', (chunk) => {
      pending += chunk.toString();
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        if (line.startsWith('{"event":"vaviz-ws","payload":{"id":"flood","kind":"message"')) floodMessages += 1;
        else others.push(JSON.parse(line));
      }
      notify();
    });
    const until = (done, what) =>
      new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${what}`)), WAIT_FLOOR_MS);
        notify = () => {
          if (done()) {
            clearTimeout(timer);
            resolve();
          }
        };
        notify();
      });
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) * 1024;
    t.after(() => child.kill()); // also when an assertion below fails
    child.stdin.write(`${JSON.stringify({ id: 1, cmd: 'vaviz_ws_connect', args: { request: { id: 'flood', url: `${peer.url}/flood` } } })}\n`);
    await until(() => others.some((l) => l.id === 1) && floodMessages > 0, 'answer and first messages');
    assert.ok('ok' in others.find((l) => l.id === 1));
    // Whoever reads the driver stops reading for a while; the peer floods all along.
    child.stdout.pause();
    await new Promise((resolve) => setTimeout(resolve, 6000));
    const held = rss();
    assert.ok(held < 200 * 1024 * 1024, `the driver grew to ${held} bytes while its output was not read`);
    child.stdout.resume();
    const before = floodMessages;
    await until(() => floodMessages > before + 100, 'messages after reading resumed');
    child.stdin.write(`${JSON.stringify({ id: 2, cmd: 'vaviz_ws_close', args: { id: 'flood' } })}\n`);
    await until(() => others.some((l) => l.event === 'vaviz-ws' && l.payload.kind === 'close'), 'the final close');
  });
});
