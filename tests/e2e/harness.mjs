// Starts the real qm-vaviz under WebKitWebDriver and hands back a WebDriver
// session. The app's standard error is collected for the tests to read.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Builder, By, Key, until } from 'selenium-webdriver';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = process.env.QM_VAVIZ_BUILD ?? path.join(root, 'build');
export const appBinary = path.join(buildDir, 'qm-vaviz');
export const driverBinary = path.join(buildDir, 'qm-vaviz-call');
export const artifacts = path.join(root, 'tests', 'e2e', 'artifacts');
export const fakeServerBinary = path.join(buildDir, 'tests', 'fixtures', 'fake-quillmarn');
export const fakeProviderBinary = path.join(buildDir, 'tests', 'fixtures', 'fake-provider');

// Starts a standalone fixture server on a free port and answers its base and
// `control(route, body)`, which posts (or, without a body, gets) its /__control/ routes.
async function startFixture(binary) {
  const child = spawn(binary, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const match = /listening on (\S+)/.exec(text);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`${path.basename(binary)} exited with ${code}`)));
  });
  const control = async (route, body) => {
    const res = await fetch(`${base}/__control/${route}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return res.json();
  };
  return { base, control, stop: () => child.kill('SIGTERM') };
}

// Starts the standalone fake Quillmarn server; `control(path, body)` posts to its
// /__control/ routes, `visit(url)` plays the browser and answers the deep link.
export async function startFakeServer() {
  const { base, control, stop } = await startFixture(fakeServerBinary);
  return {
    base,
    control,
    visit: async (url) => (await control('visit', { url })).location,
    setUser: (user) => control('user', user),
    route: (answer) => control('route', answer),
    reset: () => control('reset', {}),
    requests: () => control('requests'),
    stop,
  };
}

// Starts the standalone fake AI model server: `answer({method, path, status,
// content_type, body, cuts, pause_ms, hold_head, then})` scripts the next answer
// of a route, `requests()` lists what it received, `release()` lets held answers go on.
export async function startFakeProvider() {
  const { base, control, stop } = await startFixture(fakeProviderBinary);
  return {
    base,
    answer: (answer) => control('answer', answer),
    requests: () => control('requests'),
    release: () => control('release', {}),
    reset: () => control('reset', {}),
    stop,
  };
}

// Registers, for the enclosing suite, a standalone fake server and a fresh data
// home for drivers that talk to it: `suite.fake` and `suite.env` once it starts.
export function withFakeServer() {
  const suite = {};
  before(async () => {
    suite.fake = await startFakeServer();
    suite.env = { XDG_DATA_HOME: freshDataHome(), VAVIZ_VAULT_API_BASE: suite.fake.base };
  });
  after(() => suite.fake?.stop());
  return suite;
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

// A program of ours that a test runs to its end and that has not ended within this is taken
// to hang: a bound for a hang, far above what the slowest machine takes.
export const PROCESS_LIMIT_MS = 120000;

// Feeds lines (objects are written as JSON) to the headless driver and waits
// for it to end; a fresh data home unless `env` names one.
export function callDriver(lines, env = {}) {
  const run = spawnSync(driverBinary, [], {
    input: lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n',
    env: { ...process.env, XDG_DATA_HOME: freshDataHome(), ...env },
    timeout: PROCESS_LIMIT_MS,
  });
  return {
    status: run.status,
    signal: run.signal,
    lines: run.stdout.toString().trim().split('\n').filter(Boolean),
    err: run.stderr.toString(),
  };
}

// A driver process that takes one line at a time and hands back its answers.
export function openDriver(env) {
  const child = spawn(driverBinary, ['--linger', '3000'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c.toString()));
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(JSON.parse(line));
    for (const w of waiters.splice(0)) w();
  });
  const waitFor = async (pick) => {
    for (;;) {
      const found = lines.find(pick);
      if (found) {
        lines.splice(lines.indexOf(found), 1);
        return found;
      }
      await new Promise((r) => waiters.push(r));
    }
  };
  let next = 0;
  return {
    async call(cmd, args = {}) {
      const id = ++next;
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      return waitFor((l) => l.id === id);
    },
    deliver(url) {
      child.stdin.write(JSON.stringify({ deliver: url }) + '\n');
    },
    event: (name) => waitFor((l) => l.event === name),
    async close() {
      child.stdin.end();
      await new Promise((r) => child.on('exit', r));
      return stderr;
    },
  };
}

// The same as callDriver, without blocking this process (so that a server of
// the test can answer the driver); `bytes` is standard output as written.
export function runDriver(lines, env = {}) {
  const child = spawn(driverBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: freshDataHome(), ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const out = [];
  const err = [];
  child.stdout.on('data', (c) => out.push(c));
  child.stderr.on('data', (c) => err.push(c));
  child.stdin.end(lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n');
  return new Promise((resolve) => {
    child.on('close', (status, signal) => {
      const bytes = Buffer.concat(out);
      resolve({
        status,
        signal,
        bytes,
        lines: bytes.toString().trim().split('\n').filter(Boolean),
        err: Buffer.concat(err).toString(),
      });
    });
  });
}

// The headless driver kept open, for conversations line by line: `send(line)`
// writes one input line (objects as JSON), `waitFor(test)` resolves with the
// first output object so far or later that passes `test`, `end()` closes its
// input and resolves with {status, out, err} once it has exited.
export function openDriverLines(env = {}) {
  const child = spawn(driverBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: freshDataHome(), ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const out = [];
  const waiters = [];
  let pending = '';
  let err = '';
  const settle = () => {
    for (const waiter of [...waiters]) {
      const found = out.find(waiter.test);
      if (found === undefined) continue;
      waiters.splice(waiters.indexOf(waiter), 1);
      waiter.resolve(found);
    }
  };
  child.stdout.on('data', (chunk) => {
    pending += chunk.toString();
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      if (line.trim()) out.push(JSON.parse(line));
    }
    settle();
  });
  child.stderr.on('data', (chunk) => {
    err += chunk.toString();
  });
  const closed = new Promise((resolve) => child.on('close', (status) => resolve({ status, out, err })));
  return {
    send: (line) => child.stdin.write((typeof line === 'string' ? line : JSON.stringify(line)) + '\n'),
    // Patient as the window's waits are (WAIT_FLOOR_MS at least).
    waitFor: (test, ms = WAIT_FLOOR_MS) =>
      new Promise((resolve, reject) => {
        const limit = Math.max(ms, WAIT_FLOOR_MS);
        waiters.push({ test, resolve });
        settle();
        setTimeout(() => reject(new Error(`no such output within ${limit} ms; so far: ${JSON.stringify(out)}`)), limit).unref();
      }),
    end: () => {
      child.stdin.end();
      return closed;
    },
  };
}

// A loopback HTTP server that writes raw bytes: `answer(requestLine)` gives the
// whole response. Requests through it as a proxy name the target in the line.
export async function startRawServer(answer) {
  const server = net.createServer((socket) => {
    let head = '';
    socket.on('data', (chunk) => {
      head += chunk.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      socket.end(answer(head.split('\r\n')[0]));
    });
    socket.on('error', () => {});
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

// A careless server, reached as a request's own proxy: `/redirect` redirects
// to a host that is not UTF-8, anything else answers with a header name that is not.
export function startCarelessServer() {
  const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : Buffer.from(p))));
  return startRawServer((line) =>
    line.includes('/redirect')
      ? bytes('HTTP/1.1 302 Found\r\nLocation: http://', [0xff, 0xfe], '.local/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
      : bytes('HTTP/1.1 200 OK\r\nX-', [0xff], ': 1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok'),
  );
}

// The request for vaviz_send that reaches the careless server at `path`.
export function carelessRequest(careless, path, guarded) {
  return {
    method: 'GET',
    url: `http://public.example${path}`,
    guard_private_hosts: guarded,
    proxy: { mode: 'custom', url: careless.url },
  };
}

const SYSTEM_TRUST = '/etc/ssl/certs/ca-certificates.crt';

// The command that runs WebKitWebDriver (and so the app) with `trust`, the PEM
// file of one more certificate authority, added to the system's trust store:
// in a mount namespace of its own, where a copy of the store with that
// authority appended is bound over the store. Only those processes see it.
function driverCommand(port, trust) {
  const args = [`--port=${port}`];
  if (!trust) return ['WebKitWebDriver', args];
  const bundle = path.join(mkdtempSync(path.join(tmpdir(), 'qm-vaviz-trust-')), 'ca-certificates.crt');
  writeFileSync(bundle, readFileSync(SYSTEM_TRUST, 'utf8') + '\n' + readFileSync(trust, 'utf8'));
  const bind = `mount --bind "$0" ${SYSTEM_TRUST} && exec "$@"`;
  if (process.getuid?.() === 0) return ['unshare', ['--mount', '--propagation', 'private', 'sh', '-c', bind, bundle, 'WebKitWebDriver', ...args]];
  // Without root: a user namespace for the mount, then the own user id back, so the session bus still knows the app.
  const back = ['unshare', '--user', `--map-user=${process.getuid()}`, `--map-group=${process.getgid()}`, 'WebKitWebDriver', ...args];
  return ['unshare', ['--user', '--map-root-user', '--mount', 'sh', '-c', bind, bundle, ...back]];
}

// On a busy machine (the whole test run beside a build or the benchmarks, load 25 and more) the
// window draws and answers late, so no wait of these suites gives up before WAIT_FLOOR_MS, whatever
// limit a test names: a wait lasts only until its condition holds, so the floor costs nothing when
// the window is quick, and a limit written for an idle machine cannot fail a loaded one. The
// first window of a suite, started beside three other suites, a sanitizer build and the native
// and page tests at load 60-70 on eight cores, took more than 30 s to draw its first screen.
export const WAIT_FLOOR_MS = 120000;

// A script that waits in the page (for a state, within WAIT_FLOOR_MS) is given twice that.
const SCRIPT_LIMIT_MS = 2 * WAIT_FLOOR_MS;

async function patient(driver) {
  const wait = driver.wait.bind(driver);
  driver.wait = (condition, ms, ...rest) => wait(condition, ms === undefined ? ms : Math.max(ms, WAIT_FLOOR_MS), ...rest);
  await driver.manage().setTimeouts({ script: SCRIPT_LIMIT_MS });
  return driver;
}

// Launches the app through WebKitWebDriver. `env` is added to the app's
// environment; `trust` names a certificate authority the app trusts besides the system's.
export async function launchApp(env = {}, { trust } = {}) {
  const port = await freePort();
  const dataHome = env.XDG_DATA_HOME ?? freshDataHome();
  const stderr = [];
  const [command, args] = driverCommand(port, trust);
  const webdriver = spawn(command, args, {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  webdriver.stderr.on('data', (chunk) => {
    const text = chunk.toString();
    stderr.push(text);
    // A page process that ended under a test explains whatever fails after it.
    for (const line of text.split('\n')) if (line.includes("the page's process")) process.stderr.write(`${line}\n`);
  });
  // An app that never opens its session (one that handed itself to a window still running)
  // would hold the suite until its time limit: past the floor, WebKitWebDriver and it are killed.
  const killAll = () => {
    for (const pid of descendants(webdriver.pid)) killQuietly(pid);
    webdriver.kill('SIGKILL');
  };
  let session;
  try {
    await waitForPort(port, WAIT_FLOOR_MS);
    session = new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'qm-vaviz',
        'webkitgtk:browserOptions': { binary: appBinary, args: ['--automation'] },
      })
      .build();
    if (!(await withinTime(session, WAIT_FLOOR_MS))) throw new Error(`the app opened no WebDriver session within ${WAIT_FLOOR_MS} ms:\n${stderr.join('').trimEnd().split('\n').slice(-20).join('\n')}`);
  } catch (error) {
    killAll();
    throw error;
  }
  const driver = await patient(await session);
  return {
    driver,
    dataHome,
    stderr: () => stderr.join(''),
    /** The process ids of the app and of its page processes. */
    processes: () => descendants(webdriver.pid),
    // A window that no longer answers (its page process gone, or stuck) would hold the
    // session's end, and the whole test run with it: past QUIT_MS the tree is killed.
    async quit() {
      const tree = descendants(webdriver.pid);
      let ended = false;
      let failure = `it did not end within ${QUIT_MS} ms`;
      try {
        ended = await withinTime(driver.quit(), QUIT_MS);
      } catch (error) {
        failure = `ending it failed: ${error.message}`;
      }
      if (!ended) for (const pid of tree) killQuietly(pid);
      webdriver.kill(ended ? 'SIGTERM' : 'SIGKILL');
      if (!ended) {
        const last = stderr.join('').trimEnd().split('\n').slice(-20).join('\n');
        throw new Error(`the app's WebDriver session: ${failure}; the app was killed. Its last lines:\n${last}`);
      }
    },
  };
}

const QUIT_MS = WAIT_FLOOR_MS;

// Once a suite file's tests are over, whatever it started and left running (a fixture server
// whose suite ended in a failed teardown, an app, a proxy) is killed: a child left running
// would keep the file from ending.
after(() => {
  for (const pid of descendants(process.pid).reverse()) killQuietly(pid);
});

// Whether `promise` settles within `ms`; its rejection is passed on.
async function withinTime(promise, ms) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(false), ms)));
  try {
    return await Promise.race([promise.then(() => true), late]);
  } finally {
    clearTimeout(timer);
  }
}

function killQuietly(pid, signal = 'SIGKILL') {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

/** The kernel's name of process `pid` (cut to 15 characters), or null once it is gone. */
export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

// The fields of /proc/<pid>/stat after the command name (its state first, then its parent's id),
// or null once the process is gone. The name may hold spaces and parentheses: it ends at the last ')'.
function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  } catch {
    return null;
  }
}

/** Whether process `pid` still runs: it exists and is not a zombie waiting for its parent. */
export function running(pid) {
  const fields = statOf(pid);
  return fields !== null && fields[0] !== 'Z';
}

// Every process below `pid`, read from /proc: children before their own children.
export function descendants(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    const fields = /^\d+$/.test(entry) ? statOf(entry) : null;
    if (fields !== null) parents.set(Number(entry), Number(fields[1]));
  }
  const found = [];
  for (let i = -1, next = pid; i < found.length; next = found[++i]) {
    for (const [child, parent] of parents) if (parent === next) found.push(child);
  }
  return found;
}

// Restarts the app: ends `app` when there is one (signed out first with
// `signOut`, since the keyring keeps a session from one launch to the next),
// runs `meanwhile` while no window runs, then launches anew with `env` (and `trust`, see launchApp).
export async function relaunch(app, env = {}, { signOut = false, meanwhile, trust } = {}) {
  if (app) {
    if (signOut) await inPage(app.driver, () => window.__PLORVEX__.invoke('vaviz_logout', {}));
    await app.quit();
  }
  await meanwhile?.();
  return launchApp(env, { trust });
}

// ---- the window's size, layout and theme ----

// Waits until the page has painted what it shows.
export const painted = (driver) => inPage(driver, () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 120)))));

/** Sizes the window so that the page itself is `width` × `height`. */
export async function viewport(driver, width, height) {
  for (let i = 0; i < 3; ++i) {
    const inner = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
    if (inner[0] === width && inner[1] === height) return;
    const outer = await driver.manage().window().getRect();
    await driver.manage().window().setRect({ width: outer.width + width - inner[0], height: outer.height + height - inner[1] });
    await painted(driver);
  }
  assert.deepEqual(await driver.executeScript('return [window.innerWidth, window.innerHeight]'), [width, height]);
}

async function pick(driver, picker, id) {
  await (await waitFor(driver, `${picker} > button`)).click();
  await (await waitFor(driver, `.menu .mi[data-id="${id}"]`)).click();
  await waitGone(driver, '.menu');
}
export const pickLayout = (driver, id) => pick(driver, '.layoutpick', id);
export const pickTheme = (driver, id) => pick(driver, '.themepick:not(.layoutpick)', id);

const xdotool = (...args) => spawnSync('xdotool', args, { env: process.env, encoding: 'utf8', timeout: 20000 });
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
/** The X window of the shown dialog titled `title`, or ''. A dialog's window exists, with its title, before it is shown. */
const shownDialog = (title) => xdotool('search', '--onlyvisible', '--name', `^${title}$`).stdout.trim().split('\n')[0] ?? '';

/** Waits, as a user would, until the dialog titled `title` is shown, and gives it the keyboard. */
async function dialogShown(title) {
  const id = await pollUntil(() => shownDialog(title), `no "${title}" dialog was shown`);
  xdotool('windowfocus', '--sync', id);
  await pause(300);
  return id;
}

/**
 * Types `text` into the focused dialog and presses Enter until it closes: an
 * Enter that meets the location's completion popup only closes the popup, and
 * one on a typed folder may only open it.
 */
// ---- the real window on the display ----

export function mainWindow() {
  const id = xdotool('search', '--onlyvisible', '--name', '^Plorvex API$').stdout.trim().split('\n')[0];
  assert.ok(id, 'the window is not on the display');
  return id;
}

export function geometry(id) {
  const shell = xdotool('getwindowgeometry', '--shell', id).stdout;
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)?.[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// The screen point of a page point: the web view fills the window below its menu bar.
export async function screenPoint(driver, x, y) {
  const main = mainWindow();
  const outer = geometry(main);
  const [width, height] = await driver.executeScript('return [innerWidth, innerHeight]');
  return { main, x: Math.round(outer.x + outer.width - width + x), y: Math.round(outer.y + outer.height - height + y) };
}

async function typeAndConfirm(title, id, text) {
  xdotool('type', '--delay', '10', text);
  await pause(200);
  const closed = () => shownDialog(title) !== id;
  for (let attempt = 0; attempt < 8 && !closed(); attempt++) {
    xdotool('windowfocus', '--sync', id);
    xdotool('key', 'Return');
    // A dialog that takes the Enter closes; one whose popup took it stays: the next Enter is for it.
    for (const t0 = Date.now(); Date.now() - t0 < 1500 && !closed(); ) await pause(100);
  }
  await pollUntil(closed, `the "${title}" dialog stayed open`);
}

/**
 * Answers one of the window's own (GTK) file choosers from the keyboard: an
 * open or folder chooser takes the path in its location field (Ctrl+L), a save
 * chooser in its name field, selected whole.
 */
export async function answerFileChooser(title, file, { save = title === 'Save' } = {}) {
  const id = await dialogShown(title);
  xdotool('key', '--clearmodifiers', save ? 'ctrl+a' : 'ctrl+l');
  await pause(200);
  await typeAndConfirm(title, id, file);
}

// Answers the save dialog keeping its suggested name: the folder is typed before it.
export async function saveInDialog(driver, folder) {
  const id = await dialogShown('Save');
  xdotool('key', 'Home');
  await typeAndConfirm('Save', id, `${folder}/`);
}

/** Saves the virtual display (or the `crop` of it, ImageMagick's WxH+X+Y) as `name` in the artifacts; answers its path. */
export function saveScreen(name, crop) {
  mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, name);
  const run = spawnSync('import', ['-window', 'root', ...(crop ? ['-crop', crop] : []), file], { env: process.env, encoding: 'utf8' });
  assert.equal(run.status, 0, `screenshot: ${run.stderr}`);
  return file;
}

/**
 * How many pixels of two screens (or of the regions `cropA` and `cropB` of them, ImageMagick's
 * WxH+X+Y, of one size) differ by more than a tenth of their colour range.
 */
export function differingPixels(a, b, cropA, cropB = cropA) {
  const region = (file, crop) => (crop ? `${file}[${crop}]` : file);
  const run = spawnSync('compare', ['-metric', 'AE', '-fuzz', '10%', region(a, cropA), region(b, cropB), 'null:'], { encoding: 'utf8' });
  return Number.parseFloat(run.stderr);
}

/** Polls `test` every `every` ms until it answers something truthy, which it answers; fails with `what` past the wait floor. */
export async function pollUntil(test, what, every = 100) {
  const deadline = Date.now() + WAIT_FLOOR_MS;
  for (;;) {
    const value = await test();
    if (value) return value;
    assert.ok(Date.now() < deadline, what);
    await new Promise((r) => setTimeout(r, every));
  }
}

export async function saveScreenshot(driver, name) {
  mkdirSync(artifacts, { recursive: true });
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

// ---- finding things on the page ----

// An element of the given tag whose whole visible text is `text`.
export function byText(tag, text) {
  return By.xpath(`//${tag}[normalize-space()=${JSON.stringify(text)}]`);
}

export async function waitFor(driver, locator, ms = 10000) {
  return settled(async () => {
    const el = await driver.wait(until.elementLocated(typeof locator === 'string' ? By.css(locator) : locator), ms);
    await driver.wait(until.elementIsVisible(el), ms);
    return el;
  });
}

// The page re-renders while a test looks at it: a query that meets a node
// being replaced is simply asked again.
async function settled(fn, attempts = 20) {
  for (let i = 1; ; ++i) {
    try {
      return await fn();
    } catch (e) {
      if (e?.name !== 'StaleElementReferenceError' || i >= attempts) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

export async function waitGone(driver, css, ms = 10000) {
  await driver.wait(
    async () => settled(async () => (await driver.findElements(By.css(css))).length === 0),
    ms,
    `${css} is still shown`,
  );
}

export async function textOf(driver, css) {
  return settled(async () => (await waitFor(driver, css)).getText());
}

// Replaces what a field holds, as a user would: select all, delete, type.
// A controlled field that re-renders between the clearing and the typing gets
// its old value back, so the field is checked empty before typing and checked
// again afterwards, and the whole is tried again when a re-render got between.
export async function typeInto(driver, css, text) {
  const valueOf = (el) => driver.executeScript('return arguments[0].value ?? null', el);
  for (let attempt = 1; ; ++attempt) {
    const typed = await settled(async () => {
      const el = await waitFor(driver, css);
      await el.clear();
      if ((await valueOf(el)) !== null) {
        await driver.wait(async () => {
          if ((await valueOf(el)) === '') return true;
          await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
          return false;
        }, 5000, `${css} cannot be emptied`);
      }
      await el.sendKeys(text);
      const now = await valueOf(el);
      // The test display's keymap may type capitals small.
      return now === null || now.toLowerCase() === text.toLowerCase();
    });
    if (typed || attempt >= 3) return;
  }
}

// The value the page's root element holds for a custom property.
export function rootProperty(driver, name) {
  return driver.executeScript(`return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim()`, name);
}

// Fills the sign-in card and submits it.
export async function submitSignIn(driver, email, password) {
  await typeInto(driver, '.signin-card input[type=email]', email);
  await typeInto(driver, '.signin-card input[autocomplete=current-password]', password);
  await (await waitFor(driver, byText('button', 'Sign in'))).click();
}

/** The open context menu's entries, separators as "—". */
export async function menuEntries(driver) {
  await waitFor(driver, '.ctxmenu');
  return driver.executeScript(
    `return [...document.querySelector('.ctxmenu').children].map((el) => el.classList.contains('ctxsep') ? '—' : el.querySelector('.ctxitem')?.firstChild?.textContent ?? el.textContent)`,
  );
}

// WebKitWebDriver's context click ends in a primary-button release and click,
// which no real right-click sends, and which closes the menu at once. The
// right-click itself is therefore sent as the window would: a contextmenu
// event at the row's centre.
export async function rightClick(driver, locator) {
  const el = await waitFor(driver, locator);
  await driver.executeScript(
    `const r = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + r.width / 2, clientY: r.y + r.height / 2 }));`,
    el,
  );
}

// The text content of the first match, whether or not WebDriver counts it as visible.
export function domText(driver, css) {
  return driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);
}

// Registers, for the enclosing suite, a fake server and the app signed in to it
// over a fresh data home: `suite.server`, `suite.app` and `suite.dataHome` once it
// starts. `prepare(server, dataHome)` runs before the app starts (a seeded
// workspace, scripted routes).
export function withSignedInApp(prepare = () => {}) {
  const suite = { dataHome: freshDataHome() };
  before(async () => {
    suite.server = await startFakeServer();
    await prepare(suite.server, suite.dataHome);
    suite.app = await signedIn(suite.server, suite.dataHome);
  });
  after(async () => {
    await suite.app?.quit();
    suite.server?.stop();
  });
  return suite;
}

// Launches the app against the server and signs the default user in, unless the
// keyring still holds a session for it. The sign-in card is drawn once the
// native side has told the server, so whichever screen shows first is the one.
// Launches the app (restarting `previous` when given, see relaunch; `restart.env` adds to the
// environment) and signs in unless the session is kept.
// A window that fails to sign in is ended: left running, it would take the next launch as a second one.
export async function signedIn(server, dataHome = freshDataHome(), previous = undefined, restart = {}) {
  const app = await relaunch(previous, { VAVIZ_VAULT_API_BASE: server.base, XDG_DATA_HOME: dataHome, ...restart.env }, restart);
  try {
    const screen = await waitFor(app.driver, '.app .topbar, .signin-card');
    if ((await screen.getAttribute('class')) === 'signin-card') await submitSignIn(app.driver, ADA.email, ADA.password);
    await waitFor(app.driver, '.app .topbar');
  } catch (error) {
    await app.quit().catch(() => {});
    throw error;
  }
  return app;
}

// The fake server's default user.
export const ADA = { email: 'ada@example.com', password: 'correct horse battery' };

// ---- the workspace file and context menus ----

// Writes the workspace document of a data home through the headless driver.
export function seedWorkspace(dataHome, doc) {
  const run = callDriver([{ cmd: 'store_save', args: { doc } }], { XDG_DATA_HOME: dataHome });
  const answer = run.lines[0] && JSON.parse(run.lines[0]);
  if (run.status !== 0 || answer?.ok !== null) throw new Error(`seeding the workspace failed: ${run.err} ${run.lines[0]}`);
}

// The workspace document a data home holds now.
export function storedWorkspace(dataHome) {
  const run = callDriver([{ cmd: 'store_load' }], { XDG_DATA_HOME: dataHome });
  return JSON.parse(run.lines[0]).ok;
}

// Clicks the open context menu's entry of that label.
export async function chooseMenuItem(driver, label) {
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()=${JSON.stringify(label)}]`))).click();
}
