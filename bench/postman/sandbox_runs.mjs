// The baseline of bench/script_bench.cpp: the same 15-line test script and the
// same 4,000,000-iteration loop in postman-sandbox, both in one context reused
// for every run (how newman runs a collection) and in a fresh context per run.
// Each time is the median of five rounds, in ms per run. Prints
// {"reused": {"test_ms", "loop_ms"}, "fresh": {"test_ms", "loop_ms"}, "passed": n, "total": n}.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Sandbox = require('postman-sandbox');
const { Request, Response } = require('postman-collection');

const testScript = readFileSync(new URL('./test_script.js', import.meta.url), 'utf8');
const loopScript = 'for (let i = 0; i < 4000000; i++) {}';

const context = {
  request: new Request({ url: 'https://api.example.com/v1/items?page=2', header: [{ key: 'Accept', value: 'application/json' }] }).toJSON(),
  response: new Response({
    code: 200,
    responseTime: 42,
    header: [{ key: 'Content-Type', value: 'application/json' }],
    body: '{"items":[{"id":1,"name":"a"},{"id":2,"name":"b"}],"next":3}',
  }).toJSON(),
  environment: { values: [{ key: 'token_name', value: 'bench' }] },
};

function createContext() {
  return new Promise((resolve, reject) => {
    Sandbox.createContext({ timeout: 60000 }, (err, ctx) => (err ? reject(err) : resolve(ctx)));
  });
}

// One run in `ctx`; resolves with the assertions it reported.
function execute(ctx, exec) {
  return new Promise((resolve, reject) => {
    let passed = 0;
    let total = 0;
    const onAssertion = (_cursor, assertions) => {
      for (const a of assertions) {
        total += 1;
        if (a.passed) passed += 1;
      }
    };
    ctx.on('execution.assertion', onAssertion);
    ctx.execute({ listen: 'test', script: { exec } }, { context }, (runErr) => {
      ctx.removeListener('execution.assertion', onAssertion);
      if (runErr) return reject(runErr);
      resolve({ passed, total });
    });
  });
}

async function freshRun(exec) {
  const ctx = await createContext();
  try {
    return await execute(ctx, exec);
  } finally {
    ctx.dispose();
  }
}

// The median over five rounds of the ms per run of `runs` runs, after one untimed run.
async function medianMsPerRun(runs, once) {
  await once();
  const rounds = [];
  for (let r = 0; r < 5; r += 1) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < runs; i += 1) await once();
    rounds.push(Number(process.hrtime.bigint() - start) / 1e6 / runs);
  }
  rounds.sort((a, b) => a - b);
  return rounds[2];
}

const shared = await createContext();
const checks = await execute(shared, testScript);
const reused = {
  test_ms: await medianMsPerRun(200, () => execute(shared, testScript)),
  loop_ms: await medianMsPerRun(1, () => execute(shared, loopScript)),
};
shared.dispose();
const fresh = {
  test_ms: await medianMsPerRun(3, () => freshRun(testScript)),
  loop_ms: await medianMsPerRun(1, () => freshRun(loopScript)),
};
console.log(JSON.stringify({ reused, fresh, ...checks }));
