// Environments, synchronisation and sharing in the real app, against the fake
// Quillmarn server and the real keyring: a value moved into the vault, the
// push after edits, a second profile that pulls, a conflict, a document with
// a plaintext secret that is never sent, and sharing with a team.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { Select } from 'selenium-webdriver/lib/select.js';
import {
  byText,
  callDriver,
  chooseMenuItem,
  freshDataHome,
  rightClick,
  saveScreenshot,
  seedWorkspace,
  signedIn,
  startFakeServer,
  storedWorkspace,
  waitFor,
} from './harness.mjs';

const PLAINTEXT = 'sk_live_4eC39HqLyjWDarjtT1zdp7dc';
const LEAKED = 'plain-literal-token-1234';
const SEED = {
  collections: [{ id: 'billing', name: 'Billing', requests: [{ id: 'r1', name: 'List invoices', method: 'GET', url: 'https://{{host}}/v1/invoices', headers: [], params: [] }] }],
  environments: [
    { id: 'prod', name: 'Prod', vars: [['api_key', PLAINTEXT], ['host', 'billing.example']], meta: { api_key: { secret: true, initial: PLAINTEXT } } },
    { id: 'leaky', name: 'Leaky', vars: [['token', LEAKED]] },
  ],
  history: [],
  globals: [],
};

const headOf = (name) => By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()=${JSON.stringify(name)}]]`);

async function chooseEnvironment(driver, name) {
  await new Select(await waitFor(driver, '.envselect')).selectByVisibleText(name);
}

async function environmentAction(driver, label) {
  await (await waitFor(driver, '.envmore')).click();
  await chooseMenuItem(driver, label);
}

/** The console's lines without the mark of an expandable one, the drawer opened first. */
async function consoleLines(driver) {
  if ((await driver.findElements(By.css('.console.open'))).length === 0) await (await waitFor(driver, '.console-bar')).click();
  return driver.executeScript(`return [...document.querySelectorAll('.console-list .logmsg')].map((n) => n.textContent.replace(/^[▸▾] /, ''))`);
}

async function waitForLine(driver, pattern) {
  await driver.wait(async () => (await consoleLines(driver)).some((line) => pattern.test(line)), 15000, `no console line ${pattern}`);
}

describe('environments, sync and sharing in the window', () => {
  let server;
  let app;
  const first = freshDataHome();

  const pushesOf = async (clientId) =>
    (await server.requests()).filter((r) => r.method === 'PUT' && r.path === `/vaviz/documents/${clientId}`).map((r) => JSON.parse(r.body));

  before(async () => {
    server = await startFakeServer();
    seedWorkspace(first, SEED);
    app = await signedIn(server, first);
  });

  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('moves a value into the vault and keeps no plaintext anywhere in the saved document', async () => {
    const driver = app.driver;
    await chooseEnvironment(driver, 'Prod');
    await (await waitFor(driver, '.envedit')).click();
    await (await waitFor(driver, '.movevault')).click();
    await waitFor(driver, '.vaultchip');
    await driver.wait(async () => storedWorkspace(first).environments[0].vars[0][1].startsWith('vault://'), 10000, 'the reference was not saved');
    const saved = storedWorkspace(first);
    const [key, ref] = saved.environments[0].vars[0];
    assert.equal(key, 'api_key');
    assert.match(ref, /^vault:\/\/cred-\d+#value$/);
    assert.deepEqual(saved.environments[0].meta, { api_key: { secret: true, initial: ref } });
    assert.equal(JSON.stringify(saved).includes(PLAINTEXT), false);
    const created = (await server.requests()).find((r) => r.method === 'POST' && r.path === '/vault/v-1/credentials');
    assert.deepEqual(JSON.parse(created.body), { credential_type: 'API_KEY', name: 'vaviz: api_key', value: PLAINTEXT });
    await saveScreenshot(driver, 'sync-move-to-vault.png');
  });

  it('pushes once, with the base version, after the edits have settled', async () => {
    const driver = app.driver;
    await environmentAction(driver, 'Sync to your vault');
    await driver.wait(async () => (await pushesOf('prod')).length === 1, 10000, 'switching sync on pushed nothing');
    assert.equal('base_version' in (await pushesOf('prod'))[0], false);

    const host = (await driver.findElements(By.css('.enveditor .envrow input[placeholder="value"]')))[0];
    await host.sendKeys('.v2');
    await driver.wait(async () => (await pushesOf('prod')).length === 2, 10000, 'the edits were not pushed');
    await driver.sleep(3000);
    const pushes = await pushesOf('prod');
    assert.equal(pushes.length, 2, 'one push for the whole burst of edits');
    assert.equal(pushes[1].base_version, 1);
    assert.deepEqual(pushes[1].doc.vars[1], ['host', 'billing.example.v2']);
    assert.equal(JSON.stringify(pushes).includes(PLAINTEXT), false);
    await waitForLine(driver, /^syncing environment "Prod" to your vault$/);
  });

  it('keeps a document that holds a literal secret local and never sends it', async () => {
    const driver = app.driver;
    await chooseEnvironment(driver, 'Leaky');
    await environmentAction(driver, 'Sync to your vault');
    await waitForLine(driver, /^can't sync environment "Leaky" — it has a plaintext secret \(token\) in a variable\./);
    await driver.wait(async () => storedWorkspace(first).environments[1].sync === false, 10000, 'sync stayed on');
    const sent = (await server.requests()).filter((r) => r.path.startsWith('/vaviz/') && r.body.includes(LEAKED));
    assert.deepEqual(sent, []);
    assert.deepEqual(await pushesOf('leaky'), []);
  });

  it('shares a synchronised collection with a team and takes the share back', async () => {
    const driver = app.driver;
    const grants = () => server.control('grants?client_id=billing');
    await rightClick(driver, headOf('Billing'));
    await chooseMenuItem(driver, 'Sync to vault');
    await driver.wait(async () => (await pushesOf('billing')).length === 1, 10000, 'the collection was not pushed');
    await rightClick(driver, headOf('Billing'));
    await chooseMenuItem(driver, 'Share with team…');
    await waitFor(driver, '.modal.share');
    await driver.wait(async () => (await driver.findElement(By.css('.modal.share select[aria-label="Team"]')).getAttribute('value')) === 't-1', 10000);
    await (await waitFor(driver, byText('button', 'Share'))).click();
    await driver.wait(async () => (await grants()).length === 1, 10000, 'no grant on the server');
    assert.deepEqual((await grants()).map((g) => [g.team_id, g.role]), [['t-1', 'VIEWER']]);
    await waitFor(driver, byText('span', 'Platform · Viewer'));
    await saveScreenshot(driver, 'sync-share.png');
    await (await waitFor(driver, byText('button', 'Unshare'))).click();
    await driver.wait(async () => (await grants()).length === 0, 10000, 'the grant stayed on the server');
    await (await waitFor(driver, By.css('.modal.share .modal-head button'))).click();
  });

  it('shows a second profile the edit after its pull, and adopts the server copy on a conflict', async () => {
    const second = freshDataHome();
    app = await signedIn(server, second, app);
    const driver = app.driver;
    await waitForLine(driver, /^pulled 1 collection, 1 environment from your vault$/);
    const pulled = storedWorkspace(second).environments.find((e) => e.id === 'prod');
    assert.deepEqual(pulled.vars[1], ['host', 'billing.example.v2']);
    assert.equal(pulled.sync_version, 2);
    await chooseEnvironment(driver, 'Prod');

    // Another device pushes a newer copy meanwhile.
    const [{ doc }] = (await server.control('documents')).filter((d) => d.client_id === 'prod');
    const other = callDriver(
      [{ cmd: 'vaviz_sync_push', args: { clientId: 'prod', kind: 'environment', name: 'Prod', doc: { ...doc, name: 'Prod from laptop' }, baseVersion: 2 } }],
      { VAVIZ_VAULT_API_BASE: server.base },
    );
    assert.deepEqual(JSON.parse(other.lines[0]).ok, { status: 'ok', version: 3 });

    await (await waitFor(driver, '.envedit')).click();
    const host = (await driver.findElements(By.css('.enveditor .envrow input[placeholder="value"]')))[0];
    await host.sendKeys('.v3');
    await waitForLine(driver, /^environment Prod was updated on another device — adopted the newer copy$/);
    await driver.wait(async () => storedWorkspace(second).environments.find((e) => e.id === 'prod').name === 'Prod from laptop', 10000);
    const adopted = storedWorkspace(second).environments.find((e) => e.id === 'prod');
    assert.equal(adopted.sync_version, 3);
    assert.deepEqual(adopted.vars[1], ['host', 'billing.example.v2']);
    const conflicted = (await pushesOf('prod')).at(-1);
    assert.equal(conflicted.base_version, 2);
    await waitFor(driver, byText('option', 'Prod from laptop'));
  });
});
