// The page with real-sized data, measured in the real window through
// WebKitWebDriver: a 20 MB JSON response, a 5,000-request collection in 200
// folders, and what a user does with them. Each figure is taken in the page,
// from the action to the painting of the first frame that holds its result, and is
// printed beside its goal and, where there is one, beside a peer measured in
// the same run. Run by ./dev bench inside its private session bus.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from '../tests/e2e/node_modules/selenium-webdriver/index.js';
import { ADA, inPage, launchApp, openDriver, saveScreenshot, seedWorkspace, startFakeServer, freshDataHome, submitSignIn, waitFor } from '../tests/e2e/harness.mjs';
import { besideTests, machineLoad } from './machine_load.mjs';
import { virtualDisplay } from './virtual_display.mjs';

const FOLDERS = 200;
const PER_FOLDER = 25;
const BODY_MB = 20;
const HUGE_MB = 100;
// The parts to run (`--only=body,huge,tree,session`; `import` is the tree's first row alone).
const PARTS = process.argv.find((a) => a.startsWith('--only='))?.slice(7).split(',') ?? ['body', 'huge', 'tree', 'session'];
// The hour-like session: sends of a mid-sized answer, past the caps of the history (100) and the console (200).
const SESSION_SENDS = Number(process.env.BENCH_SESSION_SENDS ?? 320);
const SESSION_KB = 48;
// The whole bench stops after this long, whatever it is waiting for.
const BENCH_LIMIT_MS = 25 * 60 * 1000;
// Beside the test suite, how long it runs before the first row.
const SUITE_HEAD_START_MS = 10000;
// Rounds of the save row, each a save from the page and one through the driver.
const SAVE_ROUNDS = 5;

// ---- fixtures ----

// A JSON document of records of about `mb` MB, written on one line as servers send it.
function bigBody(mb) {
  const items = [];
  let size = 0;
  for (let i = 0; size < mb * 1024 * 1024; i++) {
    const item = JSON.stringify({ id: i, name: `item ${i}`, email: `user${i}@example.com`, tags: ['alpha', 'beta', `t${i % 97}`], score: (i * 7919) % 1000 / 10, active: i % 3 === 0, note: 'lorem ipsum dolor sit amet consectetur' });
    items.push(item);
    size += item.length + 1;
  }
  return `{"count":${items.length},"items":[${items.join(',')}]}`;
}

// The target runs in its own process so that neither side's event loop serves it.
// `/big` and `/huge` are written at once, as a server on loopback sends them;
// `/paced` is the 20 MB body at 256 KiB every 20 ms, as a fast network brings it.
function startTarget() {
  const child = spawn(
    process.execPath,
    [
      '-e',
      `const bigBody = ${bigBody.toString()};
       const big = Buffer.from(bigBody(${BODY_MB}));
       const huge = Buffer.from(bigBody(${HUGE_MB}));
       require('http').createServer((q, s) => {
         if (q.url.startsWith('/big') || q.url.startsWith('/huge')) {
           const body = q.url.startsWith('/big') ? big : huge;
           s.writeHead(200, {'Content-Type': 'application/json', 'Content-Length': body.length});
           return s.end(body);
         }
         if (q.url.startsWith('/paced')) {
           s.writeHead(200, {'Content-Type': 'application/json', 'Content-Length': big.length});
           let at = 0;
           const more = () => { s.write(big.subarray(at, at + 262144)); at += 262144; if (at < big.length) setTimeout(more, 20); else s.end(); };
           return more();
         }
         if (q.url.startsWith('/mid')) {
           const n = Number(new URL(q.url, 'http://x').searchParams.get('n') ?? 0);
           const body = JSON.stringify({ n, items: Array.from({ length: ${SESSION_KB} * 8 }, (_, i) => ({ id: n * 1000 + i, name: 'record ' + i + ' of send ' + n, pad: 'x'.repeat(80) })) });
           s.writeHead(200, {'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body)});
           return s.end(body);
         }
         s.writeHead(200, {'Content-Type': 'application/json'}); s.end('{"ok":true}');
       }).listen(0, '127.0.0.1', function () { console.log(this.address().port); });`,
    ],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  return new Promise((resolve) => child.stdout.once('data', (d) => resolve({ base: `http://127.0.0.1:${String(d).trim()}`, stop: () => child.kill() })));
}

/** curl's time for the same body from the same target, in ms: the median and range of three. */
function curlTimes(url) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const run = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_total}', url], { encoding: 'utf8', timeout: 60000 });
    times.push(Number(run.stdout) * 1000);
  }
  return { median: median(times), low: Math.min(...times), high: Math.max(...times) };
}
const curlText = (c) => `curl: ${ms(c.median)} (${ms(c.low)}–${ms(c.high)})`;

// The Postman form of a collection of FOLDERS folders of PER_FOLDER requests each.
function postmanCollection(base) {
  const item = [];
  for (let f = 0; f < FOLDERS; f++) {
    const requests = [];
    for (let r = 0; r < PER_FOLDER; r++) {
      const n = f * PER_FOLDER + r;
      requests.push({
        name: `request ${n} of resource ${f}`,
        request: {
          method: ['GET', 'POST', 'PUT', 'DELETE'][n % 4],
          header: [
            { key: 'Accept', value: 'application/json' },
            { key: 'X-Trace', value: `trace-${n}` },
          ],
          url: { raw: `${base}/resource/${f}/item/${n}?page=1&limit=50` },
          body: n % 4 === 1 ? { mode: 'raw', raw: JSON.stringify({ id: n, name: `item ${n}`, description: 'a request body of a typical size for a create call' }) } : undefined,
        },
        event: [{ listen: 'test', script: { exec: ['pm.test("status is 200", function () { pm.response.to.have.status(200); });'] } }],
      });
    }
    item.push({ name: `resource ${f}`, item: requests });
  }
  return JSON.stringify({ info: { name: 'Big API', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' }, item });
}

// ---- the window ----

/** The app signed in as the fake server's user, waited for as long as a loaded machine needs. */
async function signedIn(server, dataHome) {
  const app = await launchApp({ VAVIZ_VAULT_API_BASE: server.base, XDG_DATA_HOME: dataHome });
  try {
    const screen = await waitFor(app.driver, '.app .topbar, .signin-card', 90000);
    if ((await screen.getAttribute('class')) === 'signin-card') await submitSignIn(app.driver, ADA.email, ADA.password);
    await waitFor(app.driver, '.app .topbar', 90000);
  } catch (e) {
    await app.quit();
    throw e;
  }
  return app;
}

// ---- the session's processes ----

function ancestors(pid) {
  const chain = [];
  for (let p = pid; p > 1; ) {
    let stat;
    try {
      stat = readFileSync(`/proc/${p}/stat`, 'utf8');
    } catch {
      break;
    }
    p = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    chain.push(p);
  }
  return chain;
}

/** The app's processes started under this bench: the app itself and its web process. */
function sessionProcesses() {
  const out = { app: [], web: [] };
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let comm;
    try {
      comm = readFileSync(`/proc/${name}/comm`, 'utf8').trim();
    } catch {
      continue;
    }
    if (!ancestors(Number(name)).includes(process.pid)) continue;
    if (comm.startsWith('WebKitWebProces')) out.web.push(Number(name));
    else if (comm === 'qm-vaviz') out.app.push(Number(name));
  }
  return out;
}

function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  let uss = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)[1]) * 1024;
      rss += kb('Rss');
      pss += kb('Pss');
      // Pages no other process shares: unlike PSS, not moved by what else runs on the machine.
      uss += kb('Private_Clean') + kb('Private_Dirty');
    } catch {
      // gone
    }
  }
  return { rss, pss, uss };
}

/** The wall-clock time (ms since the epoch) at which a process started, to the kernel's tick. */
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - ticks / 100) * 1000;
}

/**
 * Starts the app with a data home and answers the milliseconds from its
 * process's start to the painting of the loaded workspace (the page's own
 * "workspace drawn" mark, checked against the named collection's tree found
 * drawn), with the app itself. `found` is the moment the window was seen
 * showing it through WebDriver, which polls.
 */
async function timedStart(server, dataHome, collection, folders) {
  // The previous instance's end settles first, so that it takes no time from this start.
  await new Promise((r) => setTimeout(r, 1000));
  const app = await signedIn(server, dataHome);
  await waitFor(app.driver, By.xpath(`//span[@class='cname' and normalize-space()=${JSON.stringify(collection)}]`), 30000);
  if (folders) await waitFor(app.driver, '.folder-head', 30000);
  const found = Date.now();
  const started = Math.max(...sessionProcesses().app.map(startedAt));
  // The tree can be in the document before its frame is painted, so the mark may still be to come.
  const drawn = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const look = (left) => {
      const m = performance.getEntriesByName('workspace drawn')[0];
      if (m) done(performance.timeOrigin + m.startTime);
      else if (left > 0) setTimeout(() => look(left - 1), 10);
      else done(null);
    };
    look(500);`);
  if (drawn === null) throw new Error('the page never marked its workspace drawn');
  return { app, ms: drawn - started, found: found - started };
}

// ---- timing in the page ----

// In the page: a task posted from a frame's callback runs once that frame is
// painted; `then` gets the time it ran.
const PAINTED = `(then) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => then(performance.now());
  channel.port2.postMessage(null);
}`;

/**
 * Runs `act` in the page, then waits frame by frame until `done` holds in a
 * frame; answers the milliseconds from the action to the end of that frame's
 * painting and the longest frame meanwhile.
 */
async function timed(driver, act, done, ms = 120000, early = () => false) {
  // The page's policy refuses to evaluate text, so the two functions travel inside the script itself.
  const answer = await driver.executeAsyncScript(
    `const finish = arguments[arguments.length - 1];
     const act = (${act.toString()});
     const done = (${done.toString()});
     const early = (${early.toString()});
     let earlyAt = null;
     const limit = ${ms};
     const t0 = performance.now();
     let last = t0;
     let longest = 0;
     try { act(); } catch (e) { finish({ err: String(e) }); return; }
     const acted = performance.now() - t0;
     const painted = ${PAINTED};
     const step = () => {
       const now = performance.now();
       longest = Math.max(longest, now - last);
       last = now;
       if (earlyAt === null && early()) earlyAt = now - t0;
       if (done()) {
         painted((end) => finish({ ok: { ms: end - t0, longest: Math.max(longest, end - last), early: earlyAt ?? end - t0, acted } }));
       } else if (now - t0 > limit) finish({ err: 'timed out' });
       else requestAnimationFrame(step);
     };
     requestAnimationFrame(step);`,
  );
  if (answer.err) throw new Error(answer.err);
  return answer.ok;
}

// The recorder of `watched`: runs `act`, then, frame by frame, notes when each
// mark first holds (the time and the longest frame until then) and ends once
// the last one holds, that frame painted, or at the limit.
const RECORDER = `(act, marks, limit) => {
  const state = { t0: performance.now(), longest: 0, at: {}, until: {}, done: false, err: null };
  window.__watch = state;
  let last = state.t0;
  try { act(); } catch (e) { state.err = String(e); state.done = true; return; }
  const painted = ${PAINTED};
  const step = () => {
    const now = performance.now();
    state.longest = Math.max(state.longest, now - last);
    last = now;
    for (const [name, holds] of marks) {
      if (state.at[name] === undefined && holds()) { state.at[name] = now - state.t0; state.until[name] = state.longest; }
    }
    if (marks.every(([name]) => state.at[name] !== undefined)) {
      painted((end) => { state.longest = Math.max(state.longest, end - last); state.end = end - state.t0; state.done = true; });
    } else if (now - state.t0 > limit) { state.err = 'timed out'; state.done = true; }
    else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}`;

/**
 * Runs `act` in the page and follows the marks (name → test in the page) frame
 * by frame; answers {at, until, longest, end}: when each mark first held, the
 * longest frame until then, the longest frame overall and the end. With
 * `clickOn`, the window is clicked there over and over meanwhile, and the
 * round trips of those clicks come back as `clicks`.
 */
async function watched(driver, act, marks, { limit = 120000, clickOn = null } = {}) {
  const list = `[${marks.map(([name, test]) => `[${JSON.stringify(name)}, (${test.toString()})]`).join(',')}]`;
  const start = new Function(`return () => (${RECORDER})((${act.toString()}), ${list}, ${limit})`)();
  const target = clickOn === null ? null : await driver.findElement(By.css(clickOn));
  const clicks = [];
  if (target === null) {
    await driver.executeScript(start);
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const look = () => (window.__watch.done ? done() : setTimeout(look, 20));
      look();`);
  } else {
    await driver.executeScript(start);
    for (;;) {
      const t0 = performance.now();
      await target.click();
      clicks.push(performance.now() - t0);
      if (await driver.executeScript('return window.__watch.done')) break;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const state = await driver.executeScript('return window.__watch');
  if (state.err && state.err !== 'timed out') throw new Error(state.err);
  return { ...state, clicks };
}

// Types into a React-controlled field as the browser does for one keystroke.
const TYPE_INTO = `(sel, value) => {
  const el = document.querySelector(sel);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;
  setter.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}`;

async function typed(driver, sel, value, done) {
  await driver.executeScript(`window.__typeInto = ${TYPE_INTO};`);
  return timed(driver, new Function(`return () => window.__typeInto(${JSON.stringify(sel)}, ${JSON.stringify(value)})`)(), done);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
/** Median and worst of the times to the drawn frame, and the median of the script's own share. */
const spread = (list) => [`${ms(median(list.map((t) => t.ms)))} / ${ms(Math.max(...list.map((t) => t.ms)))}`, `script ${ms(median(list.map((t) => t.acted)))}`];

// ---- the table ----

const rows = [];
function row(work, ours, goal, peer = '') {
  const load = machineLoad();
  rows.push([work, ours, goal, load, peer]);
  console.log(`${work.padEnd(52)} ${ours.padEnd(26)} ${goal.padEnd(34)} ${load.padEnd(5)} ${peer}`);
}
const ms = (x) => `${Math.round(x)} ms`;
const mb = (x) => `${Math.round(x / 1024 / 1024)} MB`;

const req = (id, name, url) => ({ id, name, method: 'GET', url, headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] });
const PANE = '.tabpane:not([hidden])';
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);

async function openByName(driver, name) {
  await (await waitFor(driver, rowOf(name), 20000)).click();
  await driver.wait(async () => (await driver.executeScript(`return document.querySelector('.tab.active .tname')?.textContent`)) === name, 10000);
}

const SEND = () => [...document.querySelectorAll('.tabpane:not([hidden]) button.send')].find((b) => b.textContent.trim() === 'Send').click();

// What a body's response goes through in the page, frame by frame.
const BODY_MARKS = [
  ['first', () => {
    const body = document.querySelector('.tabpane:not([hidden]) .resppane .respbody');
    return body !== null && body.textContent.length > 0 && !body.textContent.startsWith('Waiting for the first');
  }],
  ['whole', () => {
    const body = document.querySelector('.tabpane:not([hidden]) .resppane .respbody');
    return document.querySelector('.tabpane:not([hidden]) .resppane .resptabs') !== null && body !== null && body.textContent.length > 0;
  }],
  // The pretty text, printed off the page's thread, replaces the body as it came.
  ['pretty', () => document.querySelector('.tabpane:not([hidden]) .windownote') !== null],
];
const markText = (w, name) => (w.at[name] === undefined ? `not drawn in ${Math.round(w.limit / 1000)} s` : ms(w.at[name]));
const untilText = (w, name) => ms(w.until[name] ?? w.longest);

/**
 * The command alone, answered and parsed, drawn nowhere; `read`: its body is
 * read once, as the page's first look at it does (a long body reaches the page
 * as its pieces added together, laid down as one text only when first read).
 */
async function sendAlone(driver, url, headers = [], read = false) {
  const answer = await inPage(
    driver,
    async (u, h, r) => {
      const t0 = performance.now();
      const response = await window.__PLORVEX__.invoke('vaviz_send', { request: { method: 'GET', url: u, headers: h, guard_private_hosts: false } });
      if (r && !response.body.startsWith('{')) throw new Error('not the JSON body');
      return performance.now() - t0;
    },
    url,
    headers,
    read,
  );
  return answer.ok ?? NaN;
}

/** The pages each process has touched for the first time since it started (its minor faults). */
function faultsOf(pids) {
  let faults = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      faults += Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7]);
    } catch {
      // gone
    }
  }
  return faults;
}

/**
 * The same command through the headless driver, signed in like the window:
 * a first send loads what every send needs, then the median of three.
 */
async function driverSends(server, dataHome, url) {
  const cli = openDriver({ XDG_DATA_HOME: dataHome, VAVIZ_VAULT_API_BASE: server.base });
  const request = { method: 'GET', url, headers: [], guard_private_hosts: false };
  const times = [];
  try {
    await cli.call('vaviz_send', { request: { ...request, url: `${url.slice(0, url.lastIndexOf('/'))}/ok` } });
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      const answer = await cli.call('vaviz_send', { request });
      times.push(answer.err === undefined ? performance.now() - t0 : NaN);
    }
  } finally {
    await cli.close();
  }
  return times;
}

/**
 * How many times the body's bytes are laid down in memory on their way from
 * the socket to the page, measured as the pages the app and its web process
 * touch for the first time during one `vaviz_send` from the page, in bodies:
 * every copy into fresh memory (the engine's body buffer, the strings and
 * messages WebKit makes of its pieces, the page's text of the whole, laid down
 * when the body is first read) costs one body's worth. The text the answer
 * holds is one of them.
 */
async function bodyCopies(driver, url, bodyBytes) {
  const { app, web } = sessionProcesses();
  const before = { app: faultsOf(app), web: faultsOf(web) };
  await sendAlone(driver, url, [], true);
  const pages = bodyBytes / 4096;
  return { app: (faultsOf(app) - before.app) / pages, web: (faultsOf(web) - before.web) / pages };
}

const growthOf = (before, m, bodyMb) => `${mb(m.rss - before.rss)} (${((m.rss - before.rss) / (bodyMb * 1024 * 1024)).toFixed(1)}×)`;

// A fresh data home holding one collection of `requests`, the app signed in
// over it, and room for the long scripts the measures run in the page.
async function signedInWith(server, name, requests) {
  const dataHome = freshDataHome();
  seedWorkspace(dataHome, { collections: [{ id: 'c', name, requests }], environments: [], history: [], globals: [] });
  const app = await signedIn(server, dataHome);
  await app.driver.manage().setTimeouts({ script: 300000 });
  return { app, dataHome };
}

async function bigResponse(server, target) {
  const { app, dataHome } = await signedInWith(server, 'Body', [req('big', 'Big body', `${target.base}/big`), req('paced', 'Big body paced', `${target.base}/paced`)]);
  const { driver } = app;
  try {
    const curl = curlTimes(`${target.base}/big`);
    await openByName(driver, 'Big body');
    const before = memoryOf(sessionProcesses().web);
    if (process.env.BENCH_TRACE) await driver.executeScript(TRACE);
    const full = { ...(await watched(driver, SEND, BODY_MARKS)), limit: 120000 };
    if (process.env.BENCH_TRACE) console.log('trace', await driver.executeScript(TRACED));
    await new Promise((r) => setTimeout(r, 1500));
    const after = memoryOf(sessionProcesses().web);
    // And once the window has been left alone a while, as after the session below.
    await new Promise((r) => setTimeout(r, 10500));
    const settled = memoryOf(sessionProcesses().web);
    await saveScreenshot(driver, 'bench-big-body.png');
    const bare = await sendAlone(driver, `${target.base}/big`);
    const fromPage = [bare, await sendAlone(driver, `${target.base}/big`), await sendAlone(driver, `${target.base}/big`)];
    const throughDriver = await driverSends(server, dataHome, `${target.base}/big`);
    const copies = await bodyCopies(driver, `${target.base}/big`, BODY_MB * 1024 * 1024);
    row(`${BODY_MB} MB JSON at full speed: Send to first screen`, markText(full, 'first'), '≤ 500 ms', curlText(curl));
    row('  … longest frame until the pretty text is drawn', untilText(full, 'pretty'), '≤ 100 ms', `until the whole is drawn: ${untilText(full, 'whole')}`);
    row('  … Send to the whole response drawn', markText(full, 'whole'), `≤ ${ms(1000 + curl.median)} (1 s + curl)`, `vaviz_send alone: ${ms(bare)}; ${curlText(curl)}`);
    row('  … Send to the pretty text drawn', markText(full, 'pretty'), '');
    row('  … web process growth, 1.5 s after', growthOf(before, after, BODY_MB), `≤ 3× the body (${3 * BODY_MB} MB)`);
    row('  … left alone 12 s', growthOf(before, settled, BODY_MB), `≤ 3× the body (${3 * BODY_MB} MB)`, `private pages: +${mb(settled.uss - before.uss)}`);
    const pageSend = median(fromPage);
    const driverSend = median(throughDriver);
    row(
      `vaviz_send of ${BODY_MB} MB from the page (the bridge included)`,
      `${ms(pageSend)} (${(pageSend / driverSend).toFixed(1)}×)`,
      `≤ ${ms(2 * driverSend)} (2× the driver)`,
      `through the driver: ${ms(driverSend)} (${throughDriver.map(ms).join(', ')}); page ${fromPage.map(ms).join(', ')}; ${curlText(curl)}`,
    );
    row(
      '  … copies of its bytes, socket to the page (memory first touched)',
      `${(copies.app + copies.web).toFixed(1)} bodies`,
      '≤ 2',
      `app ${copies.app.toFixed(1)}, web process ${copies.web.toFixed(1)}`,
    );
    const keys = [];
    const word = 'item 4242';
    for (let i = 1; i <= word.length; i++) {
      const t = await typed(driver, `${PANE} input[aria-label="Find in response"]`, word.slice(0, i), () => {
        const body = document.querySelector('.tabpane:not([hidden]) .respbody');
        return body !== null && body.getAttribute('data-find-pending') === null;
      });
      keys.push(t.ms);
    }
    row('find in that body, a keystroke (median / worst)', `${ms(median(keys))} / ${ms(Math.max(...keys))}`, '≤ 50 ms');
    // The same body as a fast network brings it: beside the figures above, never instead of them.
    await openByName(driver, 'Big body paced');
    const paced = { ...(await watched(driver, SEND, BODY_MARKS)), limit: 120000 };
    row(`${BODY_MB} MB JSON paced (256 KiB / 20 ms): first / whole / pretty`, `${markText(paced, 'first')} / ${markText(paced, 'whole')} / ${markText(paced, 'pretty')}`, '', `longest frame: ${untilText(paced, 'pretty')}`);
  } finally {
    await app.quit();
  }
}

async function hugeResponse(server, target) {
  const { app } = await signedInWith(server, 'Body', [req('huge', 'Huge body', `${target.base}/huge`)]);
  const { driver } = app;
  try {
    const curl = curlTimes(`${target.base}/huge`);
    await openByName(driver, 'Huge body');
    const url = `${PANE} .editor .url`;
    const field = await driver.findElement(By.css(url));
    const idle = [];
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      await field.click();
      idle.push(performance.now() - t0);
    }
    const before = memoryOf(sessionProcesses().web);
    const limit = 240000;
    const huge = { ...(await watched(driver, SEND, BODY_MARKS, { limit, clickOn: url })), limit };
    await new Promise((r) => setTimeout(r, 1500));
    const after = memoryOf(sessionProcesses().web);
    await saveScreenshot(driver, 'bench-huge-body.png');
    row(`${HUGE_MB} MB JSON: Send to first screen / whole / pretty`, `${markText(huge, 'first')} / ${markText(huge, 'whole')} / ${markText(huge, 'pretty')}`, '', curlText(curl));
    row('  … longest frame until the pretty text is drawn', untilText(huge, 'pretty'), '≤ 100 ms', `until the whole is drawn: ${untilText(huge, 'whole')}`);
    row('  … a click answered meanwhile (worst / median)', `${ms(Math.max(...huge.clicks))} / ${ms(median(huge.clicks))}`, `≤ ${ms(median(idle) + 100)} (idle + 100 ms)`, `${huge.clicks.length} clicks; on the idle window: ${ms(median(idle))}`);
    row('  … web process growth, 1.5 s after', growthOf(before, after, HUGE_MB), `≤ 2× the body (${2 * HUGE_MB} MB)`);
  } finally {
    await app.quit();
  }
}

async function bigCollection(server, target) {
  const seeded = await signedInWith(server, 'Small', [req('one', 'One', `${target.base}/ok`)]);
  const { dataHome } = seeded;
  let { app } = seeded;
  let { driver } = app;
  const start = memoryOf([...sessionProcesses().web, ...sessionProcesses().app]);
  try {
    // Sends in the one-request workspace, the peer of the sends after the import.
    await openByName(driver, 'One');
    const small = await sendsDrawn(driver, `${target.base}/ok`);
    // Import, pasted into the dialog.
    await (await waitFor(driver, By.css('.importbtn'))).click();
    await waitFor(driver, '.import-text');
    await driver.executeScript(`window.__typeInto = ${TYPE_INTO};`);
    await driver.executeScript(`window.__typeInto('.import-text', arguments[0])`, postmanCollection(target.base));
    // The pasted text drawn, as the user sees it before the click: its layout is the paste's, not the import's.
    await timed(driver, () => {}, () => true);
    await waitFor(driver, By.xpath(`//div[contains(@class,'importpanel')]//button[normalize-space()='Import']`));
    const imported = await timed(
      driver,
      () => [...document.querySelectorAll('.importpanel button')].find((b) => b.textContent.trim() === 'Import').click(),
      () => [...document.querySelectorAll('.coll-head .cname')].some((n) => n.textContent === 'Big API') && document.querySelector('.import-message') !== null,
    );
    row('5,000-request collection: import, longest frame', ms(imported.longest), '≤ 100 ms', `import to the tree drawn: ${ms(imported.ms)}`);
    const floor = [];
    for (let i = 0; i < 5; i++) floor.push((await timed(driver, () => {}, () => true)).ms);
    row('(an action with nothing to draw, as measured here)', ms(median(floor)), '');
    await driver.executeScript(`[...document.querySelectorAll('.importpanel button, .importpanel .linklike')].find((b) => b.textContent.trim() === 'Close')?.click()`);
    await new Promise((r) => setTimeout(r, 500));
    if (PARTS.includes('tree')) await treeRows(driver);
    else await openByName(driver, 'request 3 of resource 0');
    await sendRows(driver, target, small);
    // The session's memory, taken before the bench's own saves add to it: 2 s after
    // the last action, and once the window has been left alone for 12 s.
    let soon = null;
    let end = null;
    if (PARTS.includes('tree')) {
      await new Promise((r) => setTimeout(r, 2000));
      soon = memoryOf([...sessionProcesses().web, ...sessionProcesses().app]);
      await new Promise((r) => setTimeout(r, 10000));
      end = memoryOf([...sessionProcesses().web, ...sessionProcesses().app]);
    }
    await saveRow(driver);
    if (!PARTS.includes('tree')) return;

    // Start again with that workspace, and the same with a workspace of one request (the session is kept in the keyring alike).
    await app.quit();
    const bigStart = await timedStart(server, dataHome, 'Big API', true);
    app = bigStart.app;
    await app.quit();
    const smallHome = freshDataHome();
    seedWorkspace(smallHome, { collections: [{ id: 'c', name: 'Small', requests: [req('one', 'One', `${target.base}/ok`)] }], environments: [], history: [], globals: [] });
    const smallStart = await timedStart(server, smallHome, 'Small', false);
    app = smallStart.app;
    const started = bigStart.ms;
    row('start with that workspace, process start to tree drawn', ms(started), '≤ 1000 ms', `with a one-request workspace: ${ms(smallStart.ms)}; seen through WebDriver: ${ms(bigStart.found)} / ${ms(smallStart.found)}`);
    const triple = (m) => `${mb(m.rss)} / ${mb(m.pss)} / ${mb(m.uss)}`;
    row('memory after that session, left alone 12 s (RSS / PSS / USS)', triple(end), `≤ 1.3× start (${triple({ rss: start.rss * 1.3, pss: start.pss * 1.3, uss: start.uss * 1.3 })})`, `start: ${triple(start)}; 2 s after: ${triple(soon)}`);
  } finally {
    await app.quit();
  }
}

/** The tree's rows in a 5,000-request workspace: its filter, folding, and requests opened in tabs. */
async function treeRows(driver) {
  // The tree filter: every key keeps all rows (every request's name holds it), then cleared.
  const keys = [];
  const word = 'request';
  const rowsShown = () => document.querySelectorAll('.fname').length > 0;
  for (let i = 1; i <= word.length; i++) keys.push(await typed(driver, '.rail input.search', word.slice(0, i), rowsShown));
  const cleared = await typed(driver, '.rail input.search', '', rowsShown);
  // The same keys once more: what a key costs once the page has done it before.
  const again = [];
  for (let i = 1; i <= word.length; i++) again.push(await typed(driver, '.rail input.search', word.slice(0, i), rowsShown));
  await typed(driver, '.rail input.search', '', rowsShown);
  row('tree filter, a key (median / worst)', spread(keys)[0], '≤ 30 ms', spread(keys)[1]);
  row('  … the same keys typed again', spread(again)[0], '', spread(again)[1]);
  row('tree filter, clear', ms(cleared.ms), '≤ 50 ms', `script ${ms(cleared.acted)}`);

  // A folder and the collection, collapsed and expanded.
  const folderHead = (name) => `[...document.querySelectorAll('.folder-head')].find((h) => h.querySelector('.fname')?.textContent === ${JSON.stringify(name)})`;
  const fold = [];
  for (let i = 0; i < 3; i++) {
    fold.push((await timed(driver, new Function(`return () => ${folderHead('resource 0')}.click()`)(), new Function(`return () => !${folderHead('resource 0')}.querySelector('.caret').classList.contains('down')`)())));
    fold.push((await timed(driver, new Function(`return () => ${folderHead('resource 0')}.click()`)(), new Function(`return () => ${folderHead('resource 0')}.querySelector('.caret').classList.contains('down')`)())));
  }
  const collHead = `[...document.querySelectorAll('.coll-head')].find((h) => h.querySelector('.cname')?.textContent === 'Big API')`;
  const whole = [];
  for (let i = 0; i < 2; i++) {
    whole.push((await timed(driver, new Function(`return () => ${collHead}.click()`)(), new Function(`return () => !${collHead}.querySelector('.caret').classList.contains('down')`)())));
    whole.push((await timed(driver, new Function(`return () => ${collHead}.click()`)(), new Function(`return () => ${collHead}.querySelector('.caret').classList.contains('down')`)())));
  }
  await driver.executeScript(`document.querySelector('.railscroll').scrollTop = 40000`);
  await new Promise((r) => setTimeout(r, 300));
  await saveScreenshot(driver, 'bench-tree-scrolled.png');
  await driver.executeScript(`document.querySelector('.railscroll').scrollTop = 0`);
  await new Promise((r) => setTimeout(r, 300));
  row('expand or collapse a folder (median / worst)', spread(fold)[0], '≤ 30 ms', spread(fold)[1]);
  row('expand or collapse the collection (median / worst)', spread(whole)[0], '≤ 100 ms', spread(whole)[1]);

  // Open two requests in tabs, then switch between them.
  const reqRow = (name) => `[...document.querySelectorAll('.req')].find((r) => r.querySelector('.rname')?.textContent === ${JSON.stringify(name)})`;
  const activeIs = (name) => new Function(`return () => document.querySelector('.tab.active .tname')?.textContent === ${JSON.stringify(name)} && document.querySelector('.tabpane:not([hidden]) .editor .url') !== null`)();
  const opened = [];
  for (const name of ['request 1 of resource 0', 'request 2 of resource 0', 'request 3 of resource 0']) {
    opened.push((await timed(driver, new Function(`return () => ${reqRow(name)}.click()`)(), activeIs(name))));
  }
  const tabOf = (name) => `[...document.querySelectorAll('.tab .tname')].find((t) => t.textContent === ${JSON.stringify(name)})`;
  const switched = [];
  for (const name of ['request 1 of resource 0', 'request 3 of resource 0', 'request 2 of resource 0', 'request 3 of resource 0']) {
    switched.push((await timed(driver, new Function(`return () => ${tabOf(name)}.click()`)(), activeIs(name))));
  }
  row('open a request in a tab (median / worst)', spread(opened)[0], '≤ 50 ms', spread(opened)[1]);
  row('switch tabs (median / worst)', spread(switched)[0], '≤ 50 ms', spread(switched)[1]);
}

// Frames and the page's own user-timing marks from each click on, printed per
// send (BENCH_TRACE=1) as `name@ms` from the click: F a frame's start.
const TRACE = `if (!window.__tracing) {
  window.__tracing = true;
  window.__trace = [];
  document.addEventListener('click', () => { window.__trace = [['click', performance.now()]]; }, true);
  new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__trace.push([e.name, e.startTime]); }).observe({ entryTypes: ['mark'] });
  const raf = () => { window.__trace.push(['F', performance.now()]); if (window.__trace.length < 400) requestAnimationFrame(raf); else setTimeout(() => requestAnimationFrame(raf), 50); };
  requestAnimationFrame(raf);
}`;
const TRACED = `const t = window.__trace;
  return t.length === 0 ? '' : [...t].sort((a, b) => a[1] - b[1]).filter((e) => e[1] >= t[0][1]).map((e) => e[0] + '@' + Math.round(e[1] - t[0][1])).join(' ');`;

/**
 * Five sends of the open request, each from the click to the response drawn
 * and on to its history entry drawn, each followed by the same request sent
 * by the command alone and by an action with nothing to draw.
 */
async function sendsDrawn(driver, url) {
  if (process.env.BENCH_TRACE) await driver.executeScript(TRACE);
  const sends = [];
  const historyDrawn = [];
  const alone = [];
  // An action with nothing to draw, between the sends: what the frame and its painting cost meanwhile.
  const floor = [];
  for (let i = 0; i < 5; i++) {
    await driver.executeScript(`window.__sent = document.querySelector('.history .hrow'); window.__shown = document.querySelector('.tabpane:not([hidden]) .resppane .resphead .status');`);
    const t = await timed(
      driver,
      SEND,
      () => {
        const status = document.querySelector('.tabpane:not([hidden]) .resppane .resphead .status');
        return status !== null && status !== window.__shown && document.querySelector('.tabpane:not([hidden]) .resppane .resptabs') !== null;
      },
    );
    sends.push(t.ms);
    const listed = await timed(driver, () => {}, () => document.querySelector('.history .hrow') !== window.__sent);
    historyDrawn.push(t.ms + listed.ms);
    if (process.env.BENCH_TRACE) console.log('trace', await driver.executeScript(TRACED), 'drawn', Math.round(t.ms));
    const a = await inPage(
      driver,
      async (u) => {
        const t0 = performance.now();
        await window.__PLORVEX__.invoke('vaviz_send', { request: { method: 'GET', url: u, headers: [['Accept', 'application/json']], guard_private_hosts: false } });
        return performance.now() - t0;
      },
      url,
    );
    if (a.ok !== undefined) alone.push(a.ok);
    await new Promise((r) => setTimeout(r, 300));
    floor.push((await timed(driver, () => {}, () => true)).ms);
  }
  return { sends, historyDrawn, alone, floor };
}

const rangeText = (xs) => `${ms(Math.min(...xs))}–${ms(Math.max(...xs))}`;

/**
 * Sends in the 5,000-request workspace against the same request sent by the
 * command alone and against the sends in a one-request workspace.
 */
async function sendRows(driver, target, small) {
  const big = await sendsDrawn(driver, `${target.base}/resource/0/item/3?page=1&limit=50`);
  const alone = median(big.alone);
  row(
    'a send in that workspace, click to response drawn (median)',
    ms(median(big.sends)),
    `≤ ${ms(alone + 30)} (the send + 30 ms)`,
    `vaviz_send alone: ${ms(alone)}; range ${rangeText(big.sends)}; an action with nothing to draw meanwhile: ${ms(median(big.floor))}; in a one-request workspace: ${ms(median(small.sends))} (${rangeText(small.sends)})`,
  );
  row('  … and to its history entry drawn (median)', ms(median(big.historyDrawn)), '', `in a one-request workspace: ${ms(median(small.historyDrawn))}`);
}

/**
 * The whole document's save: from the page (its text written, then handed over),
 * and the same store_save through the headless driver. The two take turns,
 * round by round, the first of each pair changing, so that both see the same
 * load on a machine whose load moves.
 */
async function saveRow(driver) {
  const loaded = await inPage(driver, async () => {
    window.__benchDoc = await window.__PLORVEX__.invoke('store_load', {});
    return JSON.stringify(window.__benchDoc);
  });
  const text = loaded.ok ?? '{}';
  const line = JSON.parse(text);
  const cli = openDriver({ XDG_DATA_HOME: freshDataHome() });
  const fromPage = async () => {
    const saved = await inPage(driver, async () => {
      const t0 = performance.now();
      const written = JSON.stringify({ doc: window.__benchDoc });
      const t1 = performance.now();
      await window.__PLORVEX__.invokeText('store_save', written);
      return { time: performance.now() - t0, written: t1 - t0 };
    });
    return saved.ok ?? { time: NaN, written: NaN };
  };
  const throughDriver = async () => {
    const t0 = performance.now();
    const answer = await cli.call('store_save', { doc: line });
    return answer.err === undefined ? performance.now() - t0 : NaN;
  };
  const page = [];
  const through = [];
  for (let i = 0; i < SAVE_ROUNDS; i++) {
    if (i % 2 === 0) {
      page.push(await fromPage());
      through.push(await throughDriver());
    } else {
      through.push(await throughDriver());
      page.push(await fromPage());
    }
  }
  await cli.close();
  const pageSave = median(page.map((p) => p.time));
  const driverSave = median(through);
  row(
    `a save of that ${(text.length / 1e6).toFixed(1)} MB document from the page`,
    `${ms(pageSave)} (${(pageSave / driverSave).toFixed(1)}×)`,
    `≤ ${ms(1.5 * driverSave)} (1.5× the driver)`,
    `the same store_save through the driver: ${ms(driverSave)} (${through.map(ms).join(', ')}); page ${page.map((p) => ms(p.time)).join(', ')}, of which writing its text ${page.map((p) => ms(p.written)).join(', ')}`,
  );
}

/**
 * An hour of a user's sends, pressed together: a few requests sent in turn from
 * their tabs, each answer about SESSION_KB KB of JSON, until the history and the
 * console have been full a while. The app's and its web process's RSS, PSS and
 * USS against their own start (the window signed in and settled), at each
 * hundred sends and once the window has been left alone 12 s.
 */
async function hourSession(server, target) {
  const names = ['Users', 'Orders', 'Items'];
  const { app } = await signedInWith(server, 'Session', names.map((n, i) => req(`s${i}`, n, `${target.base}/mid?n=${i}`)));
  const { driver } = app;
  const both = () => {
    const { app: a, web } = sessionProcesses();
    return { app: memoryOf(a), web: memoryOf(web) };
  };
  try {
    for (const n of names) await openByName(driver, n);
    await new Promise((r) => setTimeout(r, 12000));
    const start = both();
    const marks = [];
    for (let i = 1; i <= SESSION_SENDS; i++) {
      await driver.executeScript(`[...document.querySelectorAll('.tab .tname')].find((t) => t.textContent === arguments[0]).click()`, names[i % names.length]);
      await driver.executeScript(`window.__shown = document.querySelector('.tabpane:not([hidden]) .resppane .resphead .status');`);
      await timed(driver, SEND, () => {
        const status = document.querySelector('.tabpane:not([hidden]) .resppane .resphead .status');
        return status !== null && status !== window.__shown && document.querySelector('.tabpane:not([hidden]) .resppane .resptabs') !== null;
      });
      if (i % 100 === 0) marks.push([i, both()]);
    }
    await new Promise((r) => setTimeout(r, 12000));
    const end = both();
    const ratio = (m, s) => `${(m.rss / s.rss).toFixed(2)} / ${(m.pss / s.pss).toFixed(2)} / ${(m.uss / s.uss).toFixed(2)}`;
    const triple = (m) => `${mb(m.rss)} / ${mb(m.pss)} / ${mb(m.uss)}`;
    for (const side of ['app', 'web']) {
      const what = side === 'app' ? 'the app' : 'web process';
      row(`hour-like session, ${what} (RSS/PSS/USS × start)`, ratio(end[side], start[side]), '≤ 1.3 / 1.3 / 1.3', `${SESSION_SENDS} sends of ${SESSION_KB} KB, left alone 12 s; start ${triple(start[side])}, end ${triple(end[side])}; at ${marks.map(([i, m]) => `${i}: ${ratio(m[side], start[side])}`).join(', ')}`);
    }
  } finally {
    await app.quit();
  }
}

/**
 * What this machine charges for memory touched for the first time, per 4 KiB
 * page: a fresh 64 MiB buffer written once, against the same buffer written
 * again. Every first use of memory (a process starting, a heap growing) pays it.
 */
function firstTouch() {
  const size = 64 << 20;
  const t0 = performance.now();
  const buffer = Buffer.allocUnsafeSlow(size).fill(1);
  const t1 = performance.now();
  buffer.fill(2);
  const t2 = performance.now();
  return { fresh: ((t1 - t0) * 1000) / (size / 4096), again: ((t2 - t1) * 1000) / (size / 4096) };
}

const stopDisplay = await virtualDisplay();
// With BENCH_BESIDE_TEST=1, every row is measured with the test suite running beside it.
const suite = process.env.BENCH_BESIDE_TEST === '1' ? besideTests(process.env.QM_VAVIZ_BUILD ?? path.resolve(import.meta.dirname, '../build'), path.resolve(import.meta.dirname, '..')) : null;
// Bounded, so that ./dev bench ends even when a window never answers.
setTimeout(async () => {
  console.log(`window bench: stopped after ${BENCH_LIMIT_MS / 60000} min`);
  await suite?.stop();
  process.exit(1);
}, BENCH_LIMIT_MS).unref();
const server = await startFakeServer();
const target = await startTarget();
try {
  if (suite !== null) {
    console.log(`beside the test suite, run over and over from this build (its log: ${suite.log})`);
    // Into its native tests, past its first seconds.
    await new Promise((r) => setTimeout(r, SUITE_HEAD_START_MS));
  }
  console.log(`${'work'.padEnd(52)} ${'ours'.padEnd(26)} ${'goal'.padEnd(34)} ${'load'.padEnd(5)} peer`);
  const touch = firstTouch();
  row('(memory touched the first time, a 4 KiB page)', `${touch.fresh.toFixed(1)} µs`, '', `the same page written again: ${touch.again.toFixed(2)} µs`);
  if (PARTS.includes('body')) await bigResponse(server, target);
  if (PARTS.includes('huge')) await hugeResponse(server, target);
  if (PARTS.includes('tree') || PARTS.includes('import')) await bigCollection(server, target);
  if (PARTS.includes('session')) await hourSession(server, target);
} finally {
  target.stop();
  server.stop();
  stopDisplay();
  if (suite !== null) console.log(`the test suite beside: ${await suite.stop()} runs begun`);
}
process.exit(0);
