// Streamed answers through the headless driver whose output is read slowly,
// as a busy page takes its events: what the driver holds stays bounded by
// what the reader has been told of, whatever the peer sends (a binary body at
// full speed, an event stream whose first bytes are not UTF-8, a model
// answering in tokens of one to three bytes); and a reader that keeps up is
// handed a text body whole in its events.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ADA, driverBinary, freshDataHome, pollUntil, runDriver, startFakeServer } from './harness.mjs';

const MiB = 1 << 20;
const LONG = 16 * MiB;

// Serves bodies at full loopback speed, each written in pieces of `piece` bytes:
//   /binary?mib=N                 application/octet-stream
//   /sse?mib=N&first=HEX          text/event-stream whose first data bytes are HEX
//   /text?mib=N&type=T            numbered lines with a two-byte character in each
//   /api/chat                     a model's NDJSON answer of N tokens of 1..W bytes, the
//                                 prompt saying "tokens=N&width=W"
function startBodyServer() {
  let completed = 0;
  const line = (i) => `line ${i} caf\u00e9\n`;
  const texts = new Map();
  const textOf = (mib) => {
    if (!texts.has(mib)) {
      const parts = [];
      let size = 0;
      for (let i = 0; size < mib * MiB; i++) {
        const l = line(i);
        parts.push(l);
        size += Buffer.byteLength(l);
      }
      texts.set(mib, Buffer.from(parts.join('')));
    }
    return texts.get(mib);
  };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    const n = (k, d) => Number(url.searchParams.get(k) ?? d);
    const write = async (chunk) => {
      if (!res.write(chunk)) await new Promise((r) => res.once('drain', r));
    };
    const asked = [];
    for await (const c of req) asked.push(c);
    res.on('error', () => {});
    res.on('finish', () => completed++);
    if (url.pathname === '/binary') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': n('mib') * MiB });
      const piece = Buffer.alloc(MiB, 0xab);
      for (let i = 0; i < n('mib') && !res.destroyed; i++) await write(piece);
      res.end();
    } else if (url.pathname === '/sse') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      await write(Buffer.from(url.searchParams.get('first'), 'hex'));
      const piece = Buffer.from('data: tick\n\n'.repeat(MiB / 12));
      for (let i = 0; i < n('mib') && !res.destroyed; i++) await write(piece);
      res.end();
    } else if (url.pathname === '/text') {
      const body = textOf(n('mib'));
      res.writeHead(200, { 'Content-Type': url.searchParams.get('type') ?? 'text/plain', 'Content-Length': body.length });
      for (let at = 0; at < body.length && !res.destroyed; at += 256 * 1024) await write(body.subarray(at, at + 256 * 1024));
      res.end();
    } else if (url.pathname === '/api/chat') {
      // The user's prompt names the size: "tokens=N&width=W".
      const prompt = new URLSearchParams(/tokens=\d+&width=\d+/.exec(Buffer.concat(asked).toString())?.[0] ?? '');
      const tokens = Number(prompt.get('tokens') ?? 0);
      const width = Number(prompt.get('width') ?? 3);
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
      const lines = [];
      for (let i = 0; i < 4096; i++) {
        lines.push(JSON.stringify({ message: { role: 'assistant', content: 'xyz'.slice(0, 1 + (i % width)) }, done: false }) + '\n');
      }
      const batch = Buffer.from(lines.join(''));
      for (let sent = 0; sent < tokens && !res.destroyed; sent += 4096) await write(batch);
      res.end(JSON.stringify({ message: { content: '' }, done: true }) + '\n');
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      // `completed()`: how many answers were written whole so far.
      resolve({ base, completed: () => completed, stop: () => server.close() });
    });
  });
}

// A figure of /proc/<pid>/status in bytes ("VmRSS", "VmHWM").
function statusBytes(pid, key) {
  const match = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return match ? Number(match[1]) * 1024 : 0;
}

// The driver with its output read as `pace` says: every `every` ms at most
// `bytes` bytes (Infinity: all there is). Lines are parsed as they complete;
// a line longer than LONG (a large answer) is kept as its first bytes only.
function slowDriver(env, { every, bytes }) {
  const child = spawn(driverBinary, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const out = [];
  let partial = [];
  let partialSize = 0;
  let err = '';
  child.stderr.on('data', (c) => (err += c));
  const take = (chunk) => {
    let from = 0;
    for (let end = chunk.indexOf(10); end >= 0; end = chunk.indexOf(10, from)) {
      partial.push(chunk.subarray(from, end));
      const whole = Buffer.concat(partial);
      partial = [];
      partialSize = 0;
      from = end + 1;
      if (whole.length > LONG) out.push({ long: whole.length, head: whole.subarray(0, 64).toString() });
      else if (whole.length > 0) out.push(JSON.parse(whole.toString()));
    }
    if (from < chunk.length && partialSize <= LONG) {
      partial.push(chunk.subarray(from));
      partialSize += chunk.length - from;
    }
  };
  let pace = { every, bytes };
  let timer;
  const tick = () => {
    let budget = pace.bytes;
    for (let chunk; budget > 0 && (chunk = child.stdout.read()) !== null; ) {
      if (chunk.length > budget) {
        child.stdout.unshift(chunk.subarray(budget));
        chunk = chunk.subarray(0, budget);
      }
      budget -= chunk.length;
      take(chunk);
    }
    timer = setTimeout(tick, pace.every);
  };
  child.stdout.pause();
  timer = setTimeout(tick, pace.every);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    pid: child.pid,
    out,
    send: (line) => child.stdin.write(JSON.stringify(line) + '\n'),
    setPace: (next) => (pace = next),
    rss: () => statusBytes(child.pid, 'VmRSS'),
    waitFor: async (test, ms = 120000) => {
      const deadline = Date.now() + ms;
      for (;;) {
        const found = out.find(test);
        if (found) return found;
        if (Date.now() > deadline) throw new Error(`no such line within ${ms} ms; err: ${err}`);
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    kill: async () => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      await exited;
    },
    end: async () => {
      child.stdin.end();
      pace = { every: 1, bytes: Infinity };
      await exited;
      clearTimeout(timer);
      return err;
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads slowly for `ms`, sampling the driver's memory against what the reader
// has been told: the largest excess of its resident memory over `base` plus
// the body bytes the last event read reports.
async function heldBeyondTold(driver, base, ms, told) {
  let worst = 0;
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    await sleep(100);
    worst = Math.max(worst, driver.rss() - base - told());
  }
  return worst;
}

function lastReceived(driver, id) {
  for (let i = driver.out.length - 1; i >= 0; i--) {
    const o = driver.out[i];
    if (o.event === 'vaviz-stream' && o.payload.id === id) return o.payload.received;
  }
  return 0;
}

const streamed = (id, url) => ({
  id,
  cmd: 'vaviz_send',
  args: { request: { method: 'GET', url, headers: [['Accept-Encoding', 'identity']], stream: true, stream_id: `s${id}` } },
});

// What the driver may hold beyond what its reader has been told of: its
// stream's backlog (4 MiB), what waits in the pipe, and the allocator's and
// the transfer's own room (a worker thread's heap of 64 MiB among them),
// whatever the body's size.
const SLACK = 96 * MiB;

// A signed-in data home and the body server, for the describe block that calls it.
function signedInWithBodies() {
  const suite = {};
  before(async () => {
    suite.fake = await startFakeServer();
    suite.bodies = await startBodyServer();
    suite.env = { XDG_DATA_HOME: freshDataHome(), VAVIZ_VAULT_API_BASE: suite.fake.base };
    const signIn = await runDriver([{ cmd: 'vaviz_login', args: ADA }], suite.env);
    assert.equal(JSON.parse(signIn.lines[0]).ok?.status, 'ok', signIn.lines[0]);
  });
  after(() => {
    suite.fake?.stop();
    suite.bodies?.stop();
  });
  return suite;
}

describe('streamed answers read slowly through qm-vaviz-call', () => {
  const suite = signedInWithBodies();

  // A body that is not text and event streams with first bytes no UTF-8
  // decoder can take (a stray continuation byte, a lead without its
  // continuation, a surrogate, an overlong form), each sent at full speed
  // while the reader takes 16 KiB every 200 ms.
  const cases = [
    { what: 'a binary body of 256 MiB', path: '/binary?mib=256' },
    { what: 'a binary body of 160 MiB', path: '/binary?mib=160' },
    ...['ff', '80', 'c3', 'f09f', 'eda080', 'c0af'].map((first, i) => ({
      what: `an event stream of ${160 + 32 * i} MiB beginning with 0x${first}`,
      path: `/sse?mib=${160 + 32 * i}&first=${first}`,
    })),
  ];
  for (const { what, path: where } of cases) {
    it(`holds no more than the reader was told of: ${what}`, async () => {
      const driver = slowDriver(suite.env, { every: 200, bytes: 16 * 1024 });
      try {
        // A first small send loads what every send needs (the session, the HTTP client).
        driver.send({ id: 9, cmd: 'vaviz_send', args: { request: { method: 'GET', url: `${suite.bodies.base}/none` } } });
        await driver.waitFor((o) => o.id === 9);
        const base = driver.rss();
        driver.send(streamed(1, suite.bodies.base + where));
        await driver.waitFor((o) => o.event === 'vaviz-stream');
        const worst = await heldBeyondTold(driver, base, 4000, () => lastReceived(driver, 's1'));
        assert.ok(worst < SLACK, `the driver held ${(worst / MiB).toFixed(1)} MiB more than its reader was told of`);
      } finally {
        await driver.kill();
      }
    });
  }

  // The same reader once it keeps up: the stream goes on to its end, and an
  // event stream's text, stray bytes read as U+FFFD, is the answer's body.
  for (const first of ['ff', 'c3', 'f09f']) {
    it(`carries an event stream beginning with 0x${first} whole once the reader keeps up`, async () => {
      const driver = slowDriver(suite.env, { every: 100, bytes: 16 * 1024 });
      try {
        driver.send(streamed(1, `${suite.bodies.base}/sse?mib=6&first=${first}`));
        await sleep(1000);
        driver.setPace({ every: 1, bytes: Infinity });
        const answer = await driver.waitFor((o) => o.id === 1 || o.long);
        assert.ok(!answer.long);
        const events = driver.out.filter((o) => o.event === 'vaviz-stream').map((o) => o.payload);
        assert.equal(events.at(-1).done, true);
        assert.equal(events.map((e) => e.text).join(''), answer.ok.body);
        assert.ok(events.every((e) => e.text.length <= 64 * 1024), 'an event held back more than a piece');
      } finally {
        await driver.kill();
      }
    });
  }
});

describe('a model answering in tiny tokens, read slowly through qm-vaviz-call', () => {
  let bodies;
  before(async () => {
    bodies = await startBodyServer();
  });
  after(() => bodies?.stop());

  for (const [tokens, width] of [
    [3_000_000, 1],
    [2_000_000, 3],
  ]) {
    it(`holds a bounded backlog for ${tokens} tokens of 1 to ${width} bytes`, async () => {
      const home = freshDataHome();
      const dir = path.join(home, 'com.quillmarn.PlorvexApi');
      mkdirSync(dir, { recursive: true });
      const ai = { kind: 'ollama', base_url: bodies.base, auth_kind: 'none', model: 'tiny' };
      writeFileSync(path.join(dir, 'vaviz-settings.json'), JSON.stringify({ ai }));
      const driver = slowDriver({ XDG_DATA_HOME: home }, { every: 200, bytes: 16 * 1024 });
      try {
        await sleep(300);
        const base = driver.rss();
        driver.send({ id: 1, cmd: 'ai_chat_stream', args: { system: 's', user: `tokens=${tokens}&width=${width}` } });
        await driver.waitFor((o) => o.event === 'ai-chunk');
        const worst = await heldBeyondTold(driver, base, 4000, () => 0);
        assert.ok(worst < SLACK, `the driver held ${(worst / MiB).toFixed(1)} MiB for a model's tokens`);
      } finally {
        await driver.kill();
      }
    });
  }
});

describe('a streamed text body through qm-vaviz-call', () => {
  const suite = signedInWithBodies();

  for (const [mib, type] of [
    [1, 'text/plain'],
    [4, 'text/plain'],
    [4, 'application/json'],
    [20, 'text/plain'],
    [33, 'text/csv'],
  ]) {
    it(`hands a reader that keeps up all of ${mib} MiB of ${type} in its events`, async () => {
      const driver = slowDriver(suite.env, { every: 1, bytes: Infinity });
      try {
        driver.send(streamed(1, `${suite.bodies.base}/text?mib=${mib}&type=${type}`));
        const answer = await driver.waitFor((o) => o.id === 1 || o.long);
        const events = driver.out.filter((o) => o.event === 'vaviz-stream').map((o) => o.payload);
        const text = events.map((e) => e.text).join('');
        const size = events.at(-1).received;
        assert.equal(events.at(-1).done, true);
        assert.equal(Buffer.byteLength(text), size, `the events held ${Buffer.byteLength(text)} of ${size} bytes`);
        assert.equal(events.at(-1).skipped, 0);
        if (!answer.long) assert.equal(text, answer.ok.body);
      } finally {
        await driver.kill();
      }
    });
  }

  it('tells a reader that fell behind how much of the body its events left out', async () => {
    const driver = slowDriver(suite.env, { every: 100, bytes: 0 });
    try {
      const completed = suite.bodies.completed();
      driver.send(streamed(1, `${suite.bodies.base}/text?mib=24&type=text/plain`));
      // Once the whole body has been sent, the reader takes nothing for longer than the driver
      // waits for it (two seconds from the body's end).
      await pollUntil(() => suite.bodies.completed() > completed, 'the body server never sent the whole body');
      await sleep(5000);
      driver.setPace({ every: 1, bytes: Infinity });
      await driver.waitFor((o) => o.id === 1 || o.long);
      const events = driver.out.filter((o) => o.event === 'vaviz-stream').map((o) => o.payload);
      const last = events.at(-1);
      assert.equal(last.done, true);
      assert.ok(last.skipped > 0, 'nothing was left out for a reader that took nothing');
      assert.equal(Buffer.byteLength(events.map((e) => e.text).join('')) + last.skipped, last.received);
    } finally {
      await driver.kill();
    }
  });
});
