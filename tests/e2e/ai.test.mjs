// The AI commands through the headless driver against the standalone fake
// model server: the real command table, settings file, keyring and events.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { freshDataHome, openDriverLines, pollUntil, startFakeProvider } from './harness.mjs';

const ndjson = (content) => JSON.stringify({ message: { role: 'assistant', content }, done: false }) + '\n';

const eventually = (check, what) => pollUntil(check, `never: ${what}`, 50);

describe('the AI commands through qm-vaviz-call', () => {
  let provider;
  let env;
  before(async () => {
    provider = await startFakeProvider();
    const home = freshDataHome();
    const dir = path.join(home, 'com.quillmarn.PlorvexApi');
    mkdirSync(dir, { recursive: true });
    const ai = { kind: 'ollama', base_url: `${provider.base}/`, auth_kind: 'bearer', model: 'llama3' };
    writeFileSync(path.join(dir, 'vaviz-settings.json'), JSON.stringify({ ai }));
    env = { XDG_DATA_HOME: home };
  });
  after(() => provider?.stop());

  it('stores the secret, lists models, answers, streams whole characters and stops the stream', async () => {
    const driver = openDriverLines(env);
    const answer = (id) => driver.waitFor((o) => o.id === id);
    let ended;
    try {
      driver.send({ id: 1, cmd: 'ai_set_secret', args: { secret: 'sk-e2e' } });
      assert.deepEqual(await answer(1), { id: 1, ok: null });

      await provider.answer({ method: 'GET', path: '/api/tags', body: JSON.stringify({ models: [{ name: 'llama3' }, { name: 'qwen2' }] }) });
      const config = { kind: 'ollama', base_url: provider.base, auth_kind: 'bearer' };
      driver.send({ id: 2, cmd: 'ai_list_models', args: { config, secret: null } });
      assert.deepEqual(await answer(2), { id: 2, ok: ['llama3', 'qwen2'] });

      await provider.answer({ method: 'POST', path: '/api/chat', body: JSON.stringify({ message: { content: 'Hello' }, done: true }) });
      driver.send({ id: 3, cmd: 'ai_chat', args: { system: 'be brief', user: 'hi' } });
      assert.deepEqual(await answer(3), { id: 3, ok: 'Hello' });

      // Two lines, the cup's three bytes cut after the first one, then the answer stays open.
      const body = ndjson('Bon') + ndjson('jour \u2615');
      const cup = Buffer.from(body).indexOf(Buffer.from('\u2615'));
      await provider.answer({ method: 'POST', path: '/api/chat', body, cuts: [cup + 1], then: 'hold' });
      driver.send({ id: 4, cmd: 'ai_chat_stream', args: { system: 'be brief', user: 'hi' } });
      await driver.waitFor((o) => o.event === 'ai-chunk' && o.payload === 'jour \u2615');
      driver.send({ id: 5, cmd: 'ai_cancel' });
      assert.deepEqual(await answer(5), { id: 5, ok: null });
      assert.deepEqual(await answer(4), { id: 4, ok: null });
    } finally {
      await provider.release(); // a held answer, should a step above have failed, ends
      driver.send({ id: 6, cmd: 'ai_set_secret', args: { secret: '' } });
      ended = await driver.end();
    }
    assert.equal(ended.status, 0, ended.err);
    assert.deepEqual(ended.out.find((o) => o.id === 6), { id: 6, ok: null });
    assert.deepEqual(ended.out.filter((o) => o.event), [
      { event: 'ai-chunk', payload: 'Bon' },
      { event: 'ai-chunk', payload: 'jour \u2615' },
    ]);

    const seen = await provider.requests();
    assert.deepEqual(seen.map((r) => `${r.method} ${r.target}`), ['GET /api/tags', 'POST /api/chat', 'POST /api/chat']);
    for (const r of seen) {
      assert.deepEqual(r.headers.filter(([name]) => name.toLowerCase() === 'authorization'), [['Authorization', 'Bearer sk-e2e']]);
    }
    const messages = [{ content: 'be brief', role: 'system' }, { content: 'hi', role: 'user' }];
    assert.equal(seen[1].body, JSON.stringify({ messages, model: 'llama3', stream: false }));
    assert.equal(seen[2].body, JSON.stringify({ messages, model: 'llama3', stream: true }));
    await eventually(async () => (await provider.requests())[2].client_left, 'the stopped stream closed its connection');
  });
});
