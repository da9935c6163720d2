// Starts the real qm-vaviz under WebKitWebDriver and hands back a WebDriver
// session. The app's standard error is collected for the tests to read.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.QM_VAVIZ_BUILD ?? path.join(root, 'build');
export const appBinary = path.join(buildDir, 'qm-vaviz');
export const driverBinary = path.join(buildDir, 'qm-vaviz-call');
export const artifacts = path.join(root, 'tests', 'e2e', 'artifacts');
export const fakeServerBinary = path.join(buildDir, 'tests', 'fixtures', 'fake-quillmarn');

// Starts the standalone fake Quillmarn server; `control(path, body)` posts to its
// /__control/ routes, `visit(url)` plays the browser and answers the deep link.
export async function startFakeServer() {
  const child = spawn(fakeServerBinary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const match = /listening on (\S+)/.exec(text);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`fake-quillmarn exited with ${code}`)));
  });
  const control = async (route, body) => {
    const res = await fetch(`${base}/__control/${route}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  };
  return {
    base,
    control,
    visit: async (url) => (await control('visit', { url })).location,
    stop: () => child.kill('SIGTERM'),
  };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

export function freshDataHome() {
  return mkdtempSync(path.join(tmpdir(), 'qm-vaviz-e2e-'));
}

// Feeds lines (objects are written as JSON) to the headless driver and waits
// for it to end; a fresh data home unless `env` names one.
export function callDriver(lines, env = {}) {
  const run = spawnSync(driverBinary, [], {
    input: lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n',
    env: { ...process.env, XDG_DATA_HOME: freshDataHome(), ...env },
    timeout: 30000,
  });
  return {
    status: run.status,
    signal: run.signal,
    lines: run.stdout.toString().trim().split('\n').filter(Boolean),
    err: run.stderr.toString(),
  };
}

// Launches the app through WebKitWebDriver. `env` is added to the app's environment.
export async function launchApp(env = {}) {
  const port = await freePort();
  const dataHome = env.XDG_DATA_HOME ?? freshDataHome();
  const stderr = [];
  const webdriver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  webdriver.stderr.on('data', (chunk) => stderr.push(chunk.toString()));
  await waitForPort(port, 10000);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'qm-vaviz',
      'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'] },
    })
    .build();
  return {
    driver,
    dataHome,
    stderr: () => stderr.join(''),
    async quit() {
      try {
        await driver.quit();
      } finally {
        webdriver.kill();
      }
    },
  };
}

export async function saveScreenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
  const { writeFileSync } = await import('node:fs');
  writeFileSync(path.join(artifacts, name), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

// Runs an async function in the page: `body` receives `done` as its last argument.
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.from(arguments).slice(0, -1);
     (${body.toString()})(...args).then((v) => done({ ok: v }), (e) => done({ err: String(e) }));`,
    ...args,
  );
}
