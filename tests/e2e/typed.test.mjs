// What the user types stays what they typed, in the real window: a vault
// reference typed into an environment's value key by key stays a field until
// the typing is done, is stored whole and becomes the vault chip on Enter or
// on leaving the field; a refused borrow of it names the credential and field;
// and a request renamed in the tree renames its open tab at once.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { domText, saveScreenshot, seedWorkspace, storedWorkspace, textOf, waitFor, waitGone, withSignedInApp } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const seed = (base) => ({
  collections: [
    {
      id: 'team',
      name: 'Team API',
      requests: [{ id: 'me', name: 'Who am I', method: 'GET', url: `${base}/readyz`, headers: [['Authorization', 'Bearer {{token}}']], params: [] }],
    },
  ],
  environments: [{ id: 'dev', name: 'dev', vars: [['token', ''], ['other', 'x']] }],
  history: [],
  globals: [],
});

const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const tokenValue = `//div[contains(@class,'envrow')][.//input[@placeholder='key' and @value='token']]//input[@placeholder='value']`;

/** Types the text into the field one key at a time, as a user's keystrokes arrive. */
async function typeKeyByKey(driver, field, text) {
  for (const key of text) await field.sendKeys(key);
}

describe('what the user types', () => {
  const suite = withSignedInApp((server, dataHome) => seedWorkspace(dataHome, seed(server.base)));

  for (const [how, finish] of [
    ['Enter', async (driver, field) => field.sendKeys(Key.ENTER)],
    ['leaving the field', async (driver) => (await waitFor(driver, By.xpath(`//div[contains(@class,'envrow')]//input[@placeholder='value' and @value='x']`))).click()],
  ])
    it(`keeps a vault reference typed key by key whole, and shows the vault chip after ${how}`, async () => {
      const driver = suite.app.driver;
      const select = await waitFor(driver, '.envstrip select');
      await select.findElement(By.xpath(`option[normalize-space()='dev']`)).click();
      if ((await driver.findElements(By.css('.envpanel.variables .enveditor'))).length === 0) await (await waitFor(driver, '.envstrip .envedit')).click();
      // A chip left from the run before is unlinked first: the field comes back empty.
      const unlink = await driver.findElements(By.xpath(`//div[contains(@class,'envrow')][.//input[@value='token']]//button[normalize-space()='Unlink']`));
      if (unlink.length > 0) await unlink[0].click();
      const field = await waitFor(driver, By.xpath(tokenValue));
      await field.click();
      const typed = 'vault://team/cred-team#value';
      await typeKeyByKey(driver, field, typed);
      // Still the same field, still focused, holding every key.
      assert.equal(await driver.executeScript('return document.activeElement === arguments[0]', field), true);
      assert.equal(await driver.executeScript('return arguments[0].value', field), typed);
      assert.equal((await driver.findElements(By.css('.envpanel.variables .vaultchip'))).length, 0);
      await finish(driver, field);
      await waitFor(driver, '.envpanel.variables .vaultchip');
      await driver.wait(() => storedWorkspace(suite.dataHome).environments[0].vars[0][1] === typed, 10000, 'the whole reference is stored');
      await saveScreenshot(driver, `typed-vault-ref-${how.replace(/ /g, '-')}.png`);
    });

  it('names the credential and field of a refused borrow', async () => {
    const driver = suite.app.driver;
    await suite.server.route({ method: 'POST', path: '/vault/resolve', status: 403, body: { error: 'forbidden' } });
    await (await waitFor(driver, rowOf('Who am I'))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and not(contains(@class,'caret'))]`))).click();
    const shown = await textOf(driver, `${PANE} .editorerr`);
    assert.equal(shown, 'secret resolution failed: borrow denied (403 Forbidden) for credential cred-team, field value');
    await saveScreenshot(driver, 'typed-borrow-refused.png');
  });

  it('renames the open tab as soon as its request is renamed in the tree, before any save', async () => {
    const driver = suite.app.driver;
    await waitFor(driver, By.xpath(`//div[contains(@class,'tab') and contains(@class,'active')]//span[@class='tname' and normalize-space()='Who am I']`));
    await driver.actions().doubleClick(await waitFor(driver, rowOf('Who am I'))).perform();
    await (await waitFor(driver, '.req .rename')).sendKeys('renamed me', Key.ENTER);
    await waitGone(driver, '.req .rename');
    await waitFor(driver, rowOf('renamed me'));
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'renamed me', 10000, 'the tab keeps its old title');
    assert.equal(await driver.executeScript(`return document.querySelector('.tab.active').title`), 'GET renamed me');
    assert.equal(await driver.executeScript(`return document.querySelector('.tab.active .x').getAttribute('aria-label')`), 'Close renamed me');
  });
});
