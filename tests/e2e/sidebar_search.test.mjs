// The rail's search in the real window: it finds requests at every depth of a
// collection, opening the folders that hold them, also in a collection long
// enough that the tree draws only the rows on screen; a search that matches
// nothing says so, and clearing it brings the whole tree back.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { chooseMenuItem, domText, rightClick, saveScreenshot, seedWorkspace, storedWorkspace, textOf, typeInto, waitFor, waitGone, withSignedInApp } from './harness.mjs';

const request = (id, name, url = `https://billing.example/${id}`) => ({ id, name, method: 'GET', url, headers: [], params: [] });
const LONG = Array.from({ length: 400 }, (_, i) => request(`bulk-${i}`, `Bulk request ${i}`));
const SEED = {
  collections: [
    {
      id: 'billing',
      name: 'Billing',
      requests: [request('r1', 'List invoices')],
      folders: [
        {
          id: 'f-archive',
          name: 'Archive',
          requests: [request('r2', 'Old receipts')],
          folders: [{ id: 'f-deep', name: 'Deep', requests: [request('r3', 'Refund ledger', 'https://billing.example/refunds/ledger'), request('r4', 'Other thing')], folders: [] }],
        },
      ],
    },
    { id: 'bulk', name: 'Bulk', requests: LONG, folders: [{ id: 'f-bulk', name: 'Tail', requests: [request('r5', 'Ledger export')], folders: [] }] },
    { id: 'users', name: 'Users', requests: [request('u1', 'Get user')], folders: [{ id: 'f-admin', name: 'Admin', requests: [request('u2', 'Promote')], folders: [] }] },
  ],
  environments: [],
  history: [],
  globals: [],
};

const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const shownNames = (driver) => driver.executeScript(`return [...document.querySelectorAll('.rail .tree .req .rname')].map((e) => e.textContent)`);
const headNames = (driver) => driver.executeScript(`return [...document.querySelectorAll('.rail .tree .coll-name, .rail .tree .fname')].map((e) => e.textContent.replace('☁', '').trim())`);

describe('the rail search', () => {
  const suite = withSignedInApp((_server, dataHome) => seedWorkspace(dataHome, SEED));

  it('finds requests inside folders at every depth and shows the folders holding them open, even folded ones', async () => {
    const driver = suite.app.driver;
    await waitFor(driver, rowOf('List invoices'));
    // The user folds the outer folder first.
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'folder-head')][.//span[@class='fname' and normalize-space()='Archive']]`))).click();
    await driver.wait(async () => !(await shownNames(driver)).includes('Old receipts'), 5000, 'the folder folds');
    await typeInto(driver, '.rail .search', 'ledger');
    await waitFor(driver, rowOf('Refund ledger'));
    await waitFor(driver, rowOf('Ledger export'));
    assert.deepEqual(await shownNames(driver), ['Refund ledger', 'Ledger export']);
    assert.deepEqual(await headNames(driver), ['Billing', 'Archive', 'Deep', 'Bulk', 'Tail']);
    await saveScreenshot(driver, 'search-deep.png');
    // The match opens in a tab like any other row.
    await (await waitFor(driver, rowOf('Refund ledger'))).click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'Refund ledger', 5000);
  });

  it("shows the folders of a collection found by its name whole: only its top-level requests are searched", async () => {
    const driver = suite.app.driver;
    await typeInto(driver, '.rail .search', 'users');
    await waitFor(driver, rowOf('Promote'));
    assert.deepEqual(await headNames(driver), ['Users', 'Admin']);
    assert.deepEqual(await shownNames(driver), ['Promote']);
    await saveScreenshot(driver, 'search-collection-name.png');
  });

  it('copies a folder whole while the search shows only part of it', async () => {
    const driver = suite.app.driver;
    await typeInto(driver, '.rail .search', 'refund');
    await waitFor(driver, rowOf('Refund ledger'));
    await rightClick(driver, By.xpath(`//div[contains(@class,'folder-head')][.//span[@class='fname' and normalize-space()='Deep']]`));
    await chooseMenuItem(driver, 'Copy to…');
    await waitFor(driver, '.copyto');
    // Into the collection it came from: the copy lands at the collection's root.
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'copyto')]//button[normalize-space()='Copy']`))).click();
    await waitGone(driver, '.copyto');
    const copied = () => (storedWorkspace(suite.dataHome).collections[0].folders ?? []).find((f) => f.name === 'Deep copy');
    await driver.wait(() => copied() !== undefined, 10000, 'the copy is stored');
    assert.deepEqual(copied().requests.map((r) => r.name), ['Refund ledger', 'Other thing']);
  });

  it('says that nothing matches, and brings the whole tree back when the search is cleared', async () => {
    const driver = suite.app.driver;
    await typeInto(driver, '.rail .search', 'no such request anywhere');
    assert.equal(await textOf(driver, '.rail .tree-empty'), 'No request or collection matches this search.');
    assert.equal((await driver.findElements(By.xpath(`//*[contains(normalize-space(),'No collections yet')]`))).length, 0);
    await saveScreenshot(driver, 'search-nothing.png');
    // The user empties the field.
    await (await waitFor(driver, '.rail .search')).sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await waitFor(driver, rowOf('List invoices'));
    await waitGone(driver, '.rail .tree-empty');
    // The long collection draws only what is near the view again; its first rows are there.
    await waitFor(driver, rowOf('Bulk request 0'));
    const drawn = (await shownNames(driver)).filter((n) => n.startsWith('Bulk request')).length;
    assert.ok(drawn > 0 && drawn < 400, `${drawn} of the 400 bulk rows are drawn`);
  });
});
