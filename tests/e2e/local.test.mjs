// The mock server and the webhook receiver through the headless driver: each
// command once, with real requests to the ports it opened while it runs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { driverBinary, freshDataHome } from './harness.mjs';

// The driver kept running: `call` writes one line and waits for its answer,
// `event` waits for the next event of a name.
function startDriver() {
  const child = spawn(driverBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: freshDataHome() },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const waiting = new Map();
  const events = [];
  const eventWaiters = [];
  let text = '';
  let nextId = 1;
  child.stdout.on('data', (chunk) => {
    text += chunk.toString();
    let end;
    while ((end = text.indexOf('\n')) >= 0) {
      const message = JSON.parse(text.slice(0, end));
      text = text.slice(end + 1);
      if ('event' in message) {
        events.push(message);
        eventWaiters.splice(0).forEach((wake) => wake());
      } else {
        waiting.get(message.id)?.(message);
        waiting.delete(message.id);
      }
    }
  });
  return {
    call(cmd, args = {}) {
      const id = nextId++;
      const answer = new Promise((resolve) => waiting.set(id, resolve));
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      return answer;
    },
    async event(name) {
      for (;;) {
        const at = events.findIndex((e) => e.event === name);
        if (at >= 0) return events.splice(at, 1)[0].payload;
        await new Promise((wake) => eventWaiters.push(wake));
      }
    },
    events,
    end: () => new Promise((resolve) => {
      child.on('close', resolve);
      child.stdin.end();
    }),
  };
}

// One request through node's plain HTTP client, which adds no Origin and no
// Sec-Fetch-* of its own: the status line, the headers as sent and the body.
function request(port, method, path, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({
        status: res.statusCode,
        reason: res.statusMessage,
        headers: res.rawHeaders,
        body: Buffer.concat(chunks).toString(),
      }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

describe('the local servers through qm-vaviz-call', () => {
  let driver;
  before(() => {
    driver = startDriver();
  });
  after(async () => {
    await driver.end();
  });

  it('starts, serves, reports and stops the mock server', async () => {
    const start = await driver.call('vaviz_mock_start', {
      port: 0,
      routes: [{ method: 'get', path: '/users?page=1', status: 200, headers: [['X-Total', '2'], ['Content-Length', '99']], body: '[1,2]' }],
    });
    assert.equal(start.ok?.running, true, JSON.stringify(start));
    assert.equal(start.ok.routes, 1);
    const { port } = start.ok;
    assert.ok(port > 0);
    assert.deepEqual((await driver.call('vaviz_mock_status')).ok, { running: true, port, routes: 1 });

    const hit = await request(port, 'GET', '/users?page=2');
    assert.deepEqual([hit.status, hit.reason, hit.body], [200, 'OK', '[1,2]']);
    assert.deepEqual(hit.headers, [
      'X-Total', '2', 'Content-Type', 'application/json', 'Access-Control-Allow-Origin', '*',
      'Content-Length', '5', 'Connection', 'close',
    ]);
    const miss = await request(port, 'POST', '/users', 'x'.repeat(100000));
    assert.deepEqual([miss.status, miss.body], [404, '{"error":"no mock for this route"}']);

    assert.deepEqual((await driver.call('vaviz_mock_stop')).ok, { running: false, port: 0, routes: 0 });
    await assert.rejects(request(port, 'GET', '/users'));
  });

  it('starts the webhook receiver, raises webhook-trigger before answering, and stops', async () => {
    const start = await driver.call('vaviz_webhook_start', { port: 0, triggers: [{ path: '/deploy', id: 'run-nightly' }] });
    assert.equal(start.ok?.running, true, JSON.stringify(start));
    const { port } = start.ok;
    assert.deepEqual((await driver.call('vaviz_webhook_status')).ok, { running: true, port, triggers: 1 });

    const fired = await request(port, 'POST', '/deploy?ref=main', '{"ref":"main"}');
    assert.deepEqual([fired.status, fired.reason, fired.body], [202, 'Accepted', '{"status":"accepted"}']);
    assert.deepEqual(await driver.event('webhook-trigger'), { id: 'run-nightly', body: '{"ref":"main"}' });

    const missed = await request(port, 'POST', '/other', '{}');
    assert.equal(missed.status, 404);
    // What a page in a browser sends carries an Origin: refused, nothing fires.
    const fromPage = await request(port, 'POST', '/deploy', '{}', { Origin: 'https://evil.example' });
    assert.deepEqual([fromPage.status, fromPage.body], [403, '{"error":"requests from a web page are refused"}']);

    assert.deepEqual((await driver.call('vaviz_webhook_stop')).ok, { running: false, port: 0, triggers: 0 });
    assert.deepEqual(driver.events, []);
  });
});
