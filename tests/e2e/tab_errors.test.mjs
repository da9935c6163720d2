// Each request tab's failures in the real window: a send refused in one tab
// shows in that tab's own error bar, never over another tab, stays with its
// tab, and goes when that tab sends again.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { saveScreenshot, textOf, typeInto, waitFor, waitGone, withSignedInApp } from './harness.mjs';

const PANE = '.tabpane:not([hidden])';
const sendButton = By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and not(contains(@class,'caret'))]`);
const UNRESOLVED = 'Unresolved variable: {{missing}}. Select an environment that defines it, or add it in the Environment section.';

/** The error bars the window shows now, wherever they are. */
const shownErrorBars = (driver) =>
  driver.executeScript(`return [...document.querySelectorAll('.errbar')].filter((e) => e.getClientRects().length > 0).map((e) => e.textContent)`);

describe('error bars of the request tabs', () => {
  const suite = withSignedInApp();

  it("keeps a tab's failure in that tab's bar, and clears it when the tab sends again", async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, '.tab.new')).click();
    await typeInto(driver, `${PANE} .editor .urlinput`, 'https://api.example/{{missing}}');
    await (await waitFor(driver, sendButton)).click();
    assert.equal(await textOf(driver, `${PANE} .editor .errbar`), UNRESOLVED);
    assert.deepEqual(await shownErrorBars(driver), [UNRESOLVED]);
    await saveScreenshot(driver, 'tab-error-own.png');

    // Another tab shows no error at all.
    await (await waitFor(driver, '.tab.new')).click();
    await driver.wait(async () => (await driver.findElements(By.css('.tabs .tab:not(.new)'))).length === 2, 5000);
    await waitFor(driver, `${PANE} .editor .urlinput`);
    assert.deepEqual(await shownErrorBars(driver), []);
    await saveScreenshot(driver, 'tab-error-other.png');

    // Back in the first tab the failure is still there; a send that goes through clears it.
    await (await driver.findElements(By.css('.tabs .tab:not(.new) .tname')))[0].click();
    assert.equal(await textOf(driver, `${PANE} .editor .errbar`), UNRESOLVED);
    await typeInto(driver, `${PANE} .editor .urlinput`, `${suite.server.base}/readyz`);
    await (await waitFor(driver, sendButton)).click();
    await waitFor(driver, `${PANE} .resphead .status`, 15000);
    await waitGone(driver, `${PANE} .editor .errbar`);
    assert.deepEqual(await shownErrorBars(driver), []);
  });
});
