// A 1000-request collection, each request with one test script, run through
// the real window (the collection runner, against the fake Quillmarn server
// for the session) and through newman, against the same loopback target in a
// process of its own. Prints both throughputs and their ratio.
// The collection runner runs no scripts, so the window sends the requests
// and judges them by status while newman also runs each test script.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import newman from 'newman';
import { By } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { callDriver, freshDataHome, signedIn, startFakeServer } from '../../tests/e2e/harness.mjs';
import { virtualDisplay } from '../virtual_display.mjs';

const COUNT = 1000;
const here = path.dirname(fileURLToPath(import.meta.url));
const TEST_SCRIPT = 'pm.test("status is 200", function () { pm.response.to.have.status(200); });';

// The target runs in its own process, so neither side's event loop serves it.
function startTarget() {
  const child = spawn(
    process.execPath,
    ['-e', `require('http').createServer((q, s) => { s.writeHead(200, {'Content-Type': 'application/json'}); s.end('{"ok":true}'); }).listen(0, '127.0.0.1', function () { console.log(this.address().port); });`],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  return new Promise((resolve) => child.stdout.once('data', (d) => resolve({ base: `http://127.0.0.1:${String(d).trim()}`, stop: () => child.kill() })));
}

async function throughApp(base) {
  const fake = await startFakeServer();
  const dataHome = freshDataHome();
  const requests = Array.from({ length: COUNT }, (_, i) => ({
    id: `r${i}`,
    name: `item ${i}`,
    method: 'GET',
    url: `${base}/item/${i}`,
    headers: [],
    params: [],
    body: null,
    auth: null,
    bearer: null,
    basic_auth: null,
    captures: [],
    test_script: TEST_SCRIPT,
  }));
  const seeded = callDriver([{ cmd: 'store_save', args: { doc: { collections: [{ id: 'bench', name: 'Bench', requests }], environments: [], history: [], globals: [] } } }], { XDG_DATA_HOME: dataHome });
  if (seeded.status !== 0) throw new Error(`seeding failed: ${seeded.err}`);
  const app = await signedIn(fake, dataHome);
  try {
    const driver = app.driver;
    const button = await driver.wait(async () => (await driver.findElements(By.css('.runbtn')))[0], 30000);
    const started = performance.now();
    await button.click();
    const done = `Run results — ${COUNT}/${COUNT} passed`;
    await driver.wait(async () => (await driver.executeScript(`return document.querySelector('.rr-head .rr-title')?.textContent ?? ''`)) === done, 600000);
    return performance.now() - started;
  } finally {
    await app.quit();
    fake.stop();
  }
}

function throughNewman(base) {
  const collection = {
    info: { name: 'Bench', schema: 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json' },
    item: Array.from({ length: COUNT }, (_, i) => ({
      name: `item ${i}`,
      request: { method: 'GET', url: `${base}/item/${i}` },
      event: [{ listen: 'test', script: { type: 'text/javascript', exec: [TEST_SCRIPT] } }],
    })),
  };
  return new Promise((resolve, reject) => {
    const started = performance.now();
    newman.run({ collection, reporters: [] }, (err, summary) => {
      if (err) return reject(err);
      const failures = summary.run.failures.length;
      if (failures > 0) return reject(new Error(`newman: ${failures} failures`));
      resolve(performance.now() - started);
    });
  });
}

const endDisplay = await virtualDisplay();
const target = await startTarget();
try {
  const newmanMs = await throughNewman(target.base);
  const appMs = await throughApp(target.base);
  const rate = (ms) => ((COUNT * 1000) / ms).toFixed(0);
  console.log(`collection run, ${COUNT} requests with one test script each (${here})`);
  console.log(`  qm-vaviz window: ${appMs.toFixed(0)} ms, ${rate(appMs)} requests/s`);
  console.log(`  newman:          ${newmanMs.toFixed(0)} ms, ${rate(newmanMs)} requests/s`);
  console.log(`  ratio (qm-vaviz throughput / newman's): ${(newmanMs / appMs).toFixed(2)}`);
} finally {
  target.stop();
  endDisplay();
}
process.exit(0);
