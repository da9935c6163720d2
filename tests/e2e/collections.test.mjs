// The main window's collection tree, tabs and workspaces in the real app,
// against the fake Quillmarn server and the real keyring. The workspace file
// is seeded through the headless driver before the window opens.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { Select } from 'selenium-webdriver/lib/select.js';
import {
  byText,
  callDriver,
  chooseMenuItem,
  domText,
  freshDataHome,
  inPage,
  menuEntries,
  rightClick,
  saveScreenshot,
  seedWorkspace,
  signedIn,
  startFakeServer,
  storedWorkspace,
  typeInto,
  waitFor,
  waitGone,
} from './harness.mjs';

const request = (id, name, method) => ({ id, name, method, url: `https://billing.example/${id}`, headers: [], params: [] });
const SEED = {
  collections: [
    {
      id: 'billing',
      name: 'Billing',
      requests: [request('r1', 'Delete invoice', 'DELETE'), request('r2', 'List invoices', 'GET'), request('r3', 'Create invoice', 'POST')],
      folders: [
        { id: 'fz', name: 'Zeta', requests: [request('z1', 'Zeta one', 'GET')], folders: [] },
        { id: 'fa', name: 'admin', requests: [], folders: [] },
      ],
    },
    { id: 'users', name: 'Users', requests: [request('u1', 'Get user', 'GET')] },
  ],
  environments: [],
  history: [],
  globals: [],
};

// ---- reading and driving the tree ----

const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const headOf = (name) => By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()=${JSON.stringify(name)}]]`);
const folderOf = (name) => By.xpath(`//div[contains(@class,'folder-head')][.//span[@class='fname' and normalize-space()=${JSON.stringify(name)}]]`);

/** The names of a collection's top-level requests, in the order shown. */
function rootNames(driver, collection) {
  return driver.executeScript(
    `const head = [...document.querySelectorAll('.coll-head')].find((h) => h.querySelector('.cname')?.textContent === arguments[0]);
     return head ? [...head.parentElement.querySelectorAll(':scope > .items > .req .rname')].map((n) => n.textContent) : null;`,
    collection,
  );
}

const collectionNames = (driver) => driver.executeScript(`return [...document.querySelectorAll('.coll-head .cname')].map((n) => n.textContent)`);

async function openMenu(driver, locator) {
  await rightClick(driver, locator);
  return menuEntries(driver);
}

async function closeMenu(driver) {
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitGone(driver, '.ctxmenu');
}

// A drag under Xvfb never reaches GTK's drag and drop (the driver's pointer
// starts it, but no dragover follows), so the page gets the events a drag from
// one row onto another brings, with one transfer object, as the web view sends them.
async function drag(driver, from, onto) {
  const source = await waitFor(driver, from);
  const target = await waitFor(driver, onto);
  await driver.executeScript(
    `const [source, target] = arguments;
     const data = new DataTransfer();
     const at = (el, type) => {
       const r = el.getBoundingClientRect();
       el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, clientX: r.x + 4, clientY: r.y + 4 }));
     };
     at(source, 'dragstart');
     at(target, 'dragenter');
     at(target, 'dragover');
     at(target, 'drop');
     at(source, 'dragend');`,
    source,
    target,
  );
}

const PANE = '.tabpane:not([hidden])';

// Edits the active tab's URL in its editor, as a user types it.
async function typeUrl(driver, url) {
  await typeInto(driver, `${PANE} .editor .url`, url);
}

async function saveInEditor(driver) {
  await (await waitFor(driver, `${PANE} .editor .save`)).click();
}

const tabTexts = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.tabs .tab:not(.new)')].map((t) => [t.querySelector('.tname').textContent, t.classList.contains('dirty'), t.querySelector('.x').textContent])`);

describe('the collection tree and tabs', () => {
  let server;
  let app;
  const dataHome = freshDataHome();
  before(async () => {
    server = await startFakeServer();
    seedWorkspace(dataHome, SEED);
    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('List invoices'));
  });
  after(async () => {
    await app?.quit();
    server?.stop();
  });

  it('swaps the first two root requests when the second is dragged onto the first, and keeps them so after a restart', async () => {
    const driver = app.driver;
    assert.deepEqual(await rootNames(driver, 'Billing'), ['Delete invoice', 'List invoices', 'Create invoice']);
    await drag(driver, rowOf('List invoices'), rowOf('Delete invoice'));
    await driver.wait(async () => (await rootNames(driver, 'Billing'))[0] === 'List invoices', 5000);
    assert.deepEqual(await rootNames(driver, 'Billing'), ['List invoices', 'Delete invoice', 'Create invoice']);
    await app.quit();

    app = await signedIn(server, dataHome);
    await waitFor(app.driver, rowOf('List invoices'));
    assert.deepEqual(await rootNames(app.driver, 'Billing'), ['List invoices', 'Delete invoice', 'Create invoice']);
  });

  it('offers the collection, folder and request menus in their order', async () => {
    const driver = app.driver;
    assert.deepEqual(await openMenu(driver, headOf('Billing')), [
      'Run collection',
      'Run with data file…',
      'Collapse',
      '—',
      'Rename',
      'New folder',
      'Sort by name',
      'Sort by method',
      'Collection auth…',
      'Collection variables…',
      'Documentation…',
      '—',
      'Ask AI…',
      'Sync to vault',
      'Enable cookie jar',
      'Duplicate',
      'Copy to…',
      'Fork collection',
      'Compare with…',
      'Export as JSON',
      'Export as OpenAPI…',
      'Export as folder (git)…',
      '—',
      'Delete collection',
    ]);
    await saveScreenshot(driver, 'collections-menu.png');
    await closeMenu(driver);
    assert.deepEqual(await openMenu(driver, folderOf('Zeta')), [
      'New subfolder',
      'Rename',
      'Duplicate',
      'Copy to…',
      'Export as JSON',
      'Move to folder…',
      '—',
      'Folder settings…',
      'Ask AI…',
      '—',
      'Delete folder',
    ]);
    await closeMenu(driver);
    assert.deepEqual(await openMenu(driver, rowOf('Get user')), ['Open', 'Rename', 'Duplicate', 'Copy to…', 'Export as JSON', 'Move to folder…', '—', 'Delete']);
    await closeMenu(driver);
  });

  it('sorts a collection by method, its folders by name', async () => {
    const driver = app.driver;
    await openMenu(driver, headOf('Billing'));
    await chooseMenuItem(driver, 'Sort by method');
    await driver.wait(async () => (await rootNames(driver, 'Billing'))[1] === 'Create invoice', 5000);
    assert.deepEqual(await rootNames(driver, 'Billing'), ['List invoices', 'Create invoice', 'Delete invoice']);
    const folders = await driver.executeScript(`return [...document.querySelectorAll('.folder-head .fname')].map((n) => n.textContent)`);
    assert.deepEqual(folders, ['admin', 'Zeta']);
  });

  it('finds a collection identical to its duplicate', async () => {
    const driver = app.driver;
    await openMenu(driver, headOf('Billing'));
    await chooseMenuItem(driver, 'Duplicate');
    await waitFor(driver, headOf('Billing copy'));
    assert.deepEqual(await collectionNames(driver), ['Billing', 'Billing copy', 'Users']);
    await openMenu(driver, headOf('Billing'));
    await chooseMenuItem(driver, 'Compare with…');
    const dialog = await waitFor(driver, '.modal.compare');
    assert.equal(await domText(driver, '.modal.compare h2'), 'Compare “Billing”');
    assert.equal(await (await dialog.findElement(By.css('select'))).getAttribute('value'), await driver.executeScript(`return [...document.querySelectorAll('.modal.compare option')].find((o) => o.textContent === 'Billing copy').value`));
    assert.equal(await domText(driver, '.modal.compare .identical'), 'Identical — no differences.');
    await (await waitFor(driver, byText('button', 'Close'))).click();
    await waitGone(driver, '.modal.compare');
  });

  it('marks edited tabs and asks before discarding them', async () => {
    const driver = app.driver;
    await (await waitFor(driver, rowOf('List invoices'))).click();
    await (await waitFor(driver, rowOf('Get user'))).click();
    await (await waitFor(driver, rowOf('Delete invoice'))).click();
    assert.equal(await (await waitFor(driver, `${PANE} .editor .method`)).getAttribute('value'), 'DELETE');
    assert.equal(await (await waitFor(driver, `${PANE} .editor .url`)).getAttribute('value'), 'https://billing.example/r1');
    assert.deepEqual((await tabTexts(driver)).map((t) => t[1]), [false, false, false]);
    await typeUrl(driver, 'https://billing.example/edited');
    await (await waitFor(driver, By.xpath(`//span[@class='tname' and .='List invoices']`))).click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'List invoices', 5000);
    await typeUrl(driver, 'https://billing.example/edited-too');
    await driver.wait(async () => (await tabTexts(driver))[0][1], 5000);
    assert.deepEqual(await tabTexts(driver), [
      ['List invoices', true, '•'],
      ['Get user', false, '×'],
      ['Delete invoice', true, '•'],
    ]);
    const title = await driver.executeScript(`return document.querySelector('.tab.dirty').title`);
    assert.equal(title, 'GET List invoices — unsaved changes');

    await (await waitFor(driver, '.tabsmenu')).click();
    await chooseMenuItem(driver, 'Close all');
    assert.equal(await domText(driver, '.modal.confirm p'), 'Discard unsaved changes in 2 tabs?');
    await (await waitFor(driver, byText('button', 'Cancel'))).click();
    assert.equal((await tabTexts(driver)).length, 3);

    await (await waitFor(driver, By.css('.tab.dirty .x[aria-label="Close Delete invoice"]'))).click();
    assert.equal(await domText(driver, '.modal.confirm p'), 'Discard unsaved changes in 1 tab?');
    await (await waitFor(driver, byText('button', 'Discard'))).click();
    await waitGone(driver, '.modal.confirm');
    assert.deepEqual(await tabTexts(driver), [
      ['List invoices', true, '•'],
      ['Get user', false, '×'],
    ]);
    await saveScreenshot(driver, 'collections-tabs.png');
  });

  it('saves a new request as "My requests" and then in place', async () => {
    const driver = app.driver;
    await (await waitFor(driver, byText('button', '+ Request'))).click();
    await typeUrl(driver, 'https://billing.example/health');
    await saveInEditor(driver);
    const name = await waitFor(driver, '.saveas-name');
    assert.equal(await name.getAttribute('value'), 'New request');
    // The test display's keymap types every letter small, so typed names are lower case.
    await typeInto(driver, '.saveas-name', 'health check');
    await new Select(await waitFor(driver, '.saveas-target')).selectByVisibleText('+ New collection');
    await (await waitFor(driver, By.css('.saveas .send'))).click();
    await waitGone(driver, '.saveas');
    await waitFor(driver, headOf('My requests'));
    assert.deepEqual(await rootNames(driver, 'My requests'), ['health check']);
    assert.equal(await domText(driver, '.tab.active .tname'), 'health check');

    await typeUrl(driver, 'https://billing.example/health2');
    await saveInEditor(driver);
    await driver.wait(async () => {
      const doc = storedWorkspace(dataHome);
      return doc.collections.find((c) => c.name === 'My requests')?.requests[0]?.url === 'https://billing.example/health2';
    }, 5000);
    assert.equal((await driver.findElements(By.css('.saveas'))).length, 0);
    assert.deepEqual(await rootNames(driver, 'My requests'), ['health check']);
  });

  it('undoes a delete into the current document, keeping an edit made after it', async () => {
    const driver = app.driver;
    await openMenu(driver, rowOf('Create invoice'));
    await chooseMenuItem(driver, 'Delete');
    await waitFor(driver, byText('span', 'Deleted “Create invoice”'));
    assert.deepEqual(await rootNames(driver, 'Billing'), ['List invoices', 'Delete invoice']);

    await driver.actions().doubleClick(await waitFor(driver, rowOf('Delete invoice'))).perform();
    // The field starts with the whole name selected, so typing replaces it.
    await (await waitFor(driver, '.req .rename')).sendKeys('void invoice', Key.ENTER);
    await waitFor(driver, rowOf('void invoice'));

    await (await waitFor(driver, By.xpath(`//div[@class='toast'][.//span[.='Deleted “Create invoice”']]//button[.='Undo']`))).click();
    await waitFor(driver, rowOf('Create invoice'));
    assert.deepEqual(await rootNames(driver, 'Billing'), ['List invoices', 'Create invoice', 'void invoice']);
    await driver.wait(() => storedWorkspace(dataHome).collections[0].requests.map((r) => r.name).join() === 'List invoices,Create invoice,void invoice', 5000);
  });

  it('filters the sidebar by the new workspaces "Workspace 1" and "Team 2"', async () => {
    const driver = app.driver;
    const switcher = async () => (await waitFor(driver, '.wsswitch')).click();
    await switcher();
    await (await waitFor(driver, byText('button', '+ Personal'))).click();
    await (await waitFor(driver, byText('button', '+ Team'))).click();
    const items = await driver.executeScript(`return [...document.querySelectorAll('.wsitem .wslabel')].map((b) => [...b.children].map((c) => c.textContent))`);
    assert.deepEqual(items, [
      ['Workspace 1', '0'],
      ['Team 2', 'Team', '0'],
    ]);
    assert.equal(await domText(driver, '.wsswitch .wsname'), 'Team 2');
    // The menu stays while the pointer wanders off; Escape closes it.
    await driver.actions().move({ origin: await waitFor(driver, '.workcontent') }).perform();
    assert.equal((await driver.findElements(By.css('.wsmenu'))).length, 1);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitGone(driver, '.wsmenu');

    await openMenu(driver, headOf('Billing'));
    await (await waitFor(driver, By.xpath(`//button[contains(@class,'has-sub')][.//span[.='Move to workspace…']]`))).click();
    await chooseMenuItem(driver, 'Workspace 1');
    await waitGone(driver, '.ctxmenu');
    // Team 2 is selected: Billing now belongs to Workspace 1 and leaves the view; unassigned ones stay.
    await driver.wait(async () => !(await collectionNames(driver)).includes('Billing'), 5000);
    assert.deepEqual(await collectionNames(driver), ['Billing copy', 'Users', 'My requests']);

    await switcher();
    await (await waitFor(driver, By.xpath(`//button[contains(@class,'wslabel')][span[.='Workspace 1']]`))).click();
    await driver.wait(async () => (await collectionNames(driver)).includes('Billing'), 5000);
    assert.deepEqual(await collectionNames(driver), ['Billing', 'Billing copy', 'Users', 'My requests']);
    assert.equal(await domText(driver, '.wsswitch .wsname'), 'Workspace 1');
    await saveScreenshot(driver, 'collections-workspaces.png');
    assert.equal(await driver.executeScript('return localStorage.getItem("quillmarn.vaviz.workspace")'), storedWorkspace(dataHome).workspaces[0].id);
  });
});
