// The window from the keyboard alone, with real key presses of the X server
// (xdotool), not WebDriver's, which would hand keys to an element instead of
// the focus: Tab walks every control of the main window and reaches the tree
// as one stop; the Tools menu opens with Enter and Down, its arrows move, Escape
// gives the focus back to its button, and each of its items opens its panel;
// every dialog takes the focus, keeps Tab inside and gives the focus back; the
// tree's rows move, open, rename, delete and open their menu by key; the palette
// reaches the tools, the import dialog, the exports and Ask AI; Ctrl+K opens the
// palette from inside a response preview's frame too, and once per press.
// Screenshots go to tests/e2e/artifacts/keyboard-*.png.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { geometry, inPage, painted, pollUntil, saveScreen, saveScreenshot, screenPoint, seedWorkspace, startRawServer, storedWorkspace, viewport, waitFor, waitGone, withSignedInApp } from './harness.mjs';

const xdotool = (...args) => spawnSync('xdotool', args, { env: process.env, encoding: 'utf8', timeout: 60000 });
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);

const seed = (base) => ({
  collections: [
    {
      id: 'keys',
      name: 'Keys API',
      requests: [
        { id: 'ping', name: 'Ping', method: 'GET', url: `${base}/readyz`, headers: [], params: [] },
        { id: 'query', name: 'Query', method: 'POST', url: `${base}/readyz`, headers: [], params: [] },
      ],
      folders: [
        {
          id: 'admin',
          name: 'Admin',
          requests: [{ id: 'users', name: 'Users', method: 'GET', url: `${base}/readyz?users`, headers: [], params: [] }],
          folders: [{ id: 'deep', name: 'Deep', requests: [{ id: 'deeper', name: 'Deeper', method: 'GET', url: `${base}/readyz?deeper`, headers: [], params: [] }], folders: [] }],
        },
      ],
    },
    { id: 'second', name: 'Second', requests: [{ id: 'other', name: 'Other', method: 'GET', url: `${base}/readyz?other`, headers: [], params: [] }], folders: [] },
  ],
  environments: [{ id: 'dev', name: 'dev', vars: [['trace', 't-1'], ['size', '20']] }],
  history: [],
  globals: [],
});

function mainWindow() {
  const id = xdotool('search', '--onlyvisible', '--name', '^Plorvex API$').stdout.trim().split('\n')[0];
  assert.ok(id, 'the window is not on the display');
  return id;
}

/** The windows of the app on the display besides the main one: an open menu. */
function popups(main) {
  const found = xdotool('search', '--onlyvisible', '--classname', 'qm-vaviz').stdout.trim().split('\n').filter(Boolean);
  return found.filter((id) => id !== main).map((id) => ({ id, ...geometry(id) })).filter((g) => g.width > 10 && g.height > 10);
}

/** Presses the keys on the X server, into the window, one after another. */
async function press(driver, ...keys) {
  xdotool('windowfocus', '--sync', mainWindow());
  const run = xdotool('key', '--clearmodifiers', '--delay', '60', ...keys);
  assert.equal(run.status, 0, run.stderr);
  await painted(driver);
}

/** What holds the focus: its tag, classes and text, the row key of a tree row, and the dialog or menu it sits in. */
function focused(driver) {
  return driver.executeScript(`
    const el = document.activeElement;
    if (!el || el === document.body) return { what: 'nothing' };
    const text = (el.getAttribute('aria-label') || el.value || el.textContent || el.getAttribute('placeholder') || '').trim().replace(/\\s+/g, ' ').slice(0, 40);
    const dialog = el.closest('[role=dialog], [role=alertdialog]');
    return {
      what: el.tagName.toLowerCase() + (typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\\s+/).join('.') : '') + ' "' + text + '"',
      text,
      row: el.getAttribute('data-tree-key'),
      dialog: dialog ? dialog.getAttribute('aria-label') || dialog.className : null,
      menu: el.closest('[role=menu]') !== null,
    };
  `);
}

/** Starts recording every element that takes the focus (as `focused` names it); `walked` reads and ends the record. */
function recordFocus(driver) {
  return driver.executeScript(`
    window.__walk = [];
    window.__walker = (e) => {
      const el = e.target;
      const dialog = el.closest && el.closest('[role=dialog], [role=alertdialog]');
      const name = el.tagName ? el.tagName.toLowerCase() + '.' + String(el.className) + ' ' + (el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 30) : String(el);
      window.__walk.push({ kb: el.getAttribute && el.getAttribute('data-kb'), row: el.getAttribute && el.getAttribute('data-tree-key'), dialog: dialog ? (dialog.getAttribute('aria-label') || dialog.className) : null, name });
    };
    document.addEventListener('focusin', window.__walker, true);
  `);
}
const walked = (driver) => driver.executeScript(`document.removeEventListener('focusin', window.__walker, true); return window.__walk;`);

/** Gives the focus to the element (a starting point of a walk; the walk itself is keys). */
async function focusOn(driver, locator) {
  const el = await waitFor(driver, locator);
  await driver.executeScript('arguments[0].focus()', el);
}

describe('the window from the keyboard', () => {
  const suite = withSignedInApp((server, dataHome) => seedWorkspace(dataHome, seed(server.base)));

  it('walks every control of the main window with Tab, the tree being one stop', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    await (await waitFor(driver, rowOf('Ping'))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'envstrip')]//select/option[normalize-space()='dev']`))).click();
    await waitFor(driver, '.tabpane:not([hidden]) .reqbar .url');
    // Every control the main window shows gets a number; the tree's rows count as one control.
    const controls = await driver.executeScript(`
      const found = [];
      const sel = 'button, input, select, textarea, a[href], summary, [role=button], [role=tab], [role=separator][aria-valuenow], [role=treeitem]';
      for (const el of document.querySelectorAll(sel)) {
        if (el.disabled || el.closest('[hidden], .ctxmenu, [role=dialog], .toasts')) continue;
        const r = el.getBoundingClientRect();
        if (r.width < 2 || r.height < 2 || getComputedStyle(el).visibility === 'hidden') continue;
        // The tree is one stop: its rows, and the Run button of a collection's head (its menu runs it too), are reached by its keys.
        if (el.closest('[role=treeitem]')) continue;
        el.setAttribute('data-kb', String(found.length));
        found.push((el.getAttribute('aria-label') || el.value || el.textContent || el.getAttribute('placeholder') || el.title || el.tagName).trim().replace(/\\s+/g, ' ').slice(0, 40));
      }
      return found;
    `);
    assert.ok(controls.length > 30, `only ${controls.length} controls`);
    assert.equal(await driver.executeScript(`return document.querySelectorAll('[role=treeitem][tabindex="0"]').length`), 1, 'the tree is one stop');
    await driver.executeScript('document.activeElement?.blur()');
    await recordFocus(driver);
    await press(driver, ...Array(controls.length + 12).fill('Tab'));
    const walk = await walked(driver);
    const reached = new Set(walk.map((w) => w.kb).filter((k) => k !== null));
    const missed = controls.filter((_, i) => !reached.has(String(i)));
    assert.deepEqual(missed, [], 'Tab never reached these');
    const rows = walk.filter((w) => w.row !== null).map((w) => w.row);
    assert.deepEqual([...new Set(rows)], ['r:keys:ping'], 'the tree takes Tab once, on the request on screen');
    await saveScreenshot(driver, 'keyboard-walk.png');
  });

  it('opens the Tools menu with Enter and Down, moves with the arrows, Home and End, and Escape gives the focus back', async () => {
    const driver = suite.app.driver;
    await focusOn(driver, '.toolsbtn');
    await press(driver, 'Return');
    await waitFor(driver, '.ctxmenu');
    const at = async () => (await focused(driver)).text;
    assert.equal(await at(), 'Flows');
    assert.ok((await focused(driver)).menu);
    await saveScreenshot(driver, 'keyboard-tools-menu.png');
    const steps = [
      ['Down', 'Schedule'],
      ['Down', 'Mock server'],
      ['End', 'Webhooks'],
      ['Down', 'Flows'],
      ['Up', 'Webhooks'],
      ['Home', 'Flows'],
    ];
    for (const [key, label] of steps) {
      await press(driver, key);
      assert.equal(await at(), label, `after ${key}`);
    }
    await press(driver, 'Escape');
    await waitGone(driver, '.ctxmenu');
    assert.equal((await focused(driver)).text, 'Tools ▾');
    await press(driver, 'Down');
    await waitFor(driver, '.ctxmenu');
    assert.equal(await at(), 'Flows');
    // Tab leaves the menu, closed, and goes on from its button.
    await press(driver, 'Tab');
    await waitGone(driver, '.ctxmenu');
    assert.equal((await focused(driver)).text, '+ New');
  });

  const TOOLS = [
    ['Flows', 0, 'Flows'],
    ['Schedule', 1, 'Scheduled runs'],
    ['Mock server', 2, 'Mock server'],
    ['WebSocket', 3, 'WebSocket'],
    ['Webhooks', 4, 'Webhooks'],
  ];
  for (const [item, downs, dialog] of TOOLS)
    it(`opens ${item} from the Tools menu by key; its dialog holds the focus until Escape gives it back`, async () => {
      const driver = suite.app.driver;
      await focusOn(driver, '.toolsbtn');
      await press(driver, 'Return', ...Array(downs).fill('Down'), 'Return');
      await waitFor(driver, `[role=dialog][aria-label="${dialog}"]`);
      const first = await focused(driver);
      assert.equal(first.dialog, dialog, `the focus is on ${first.what}`);
      await recordFocus(driver);
      await press(driver, ...Array(12).fill('Tab'), ...Array(3).fill('shift+Tab'));
      const walk = await walked(driver);
      assert.deepEqual(walk.filter((w) => w.dialog !== dialog), [], `Tab left the dialog: ${walk.map((w) => w.name).join(' → ')}`);
      await saveScreenshot(driver, `keyboard-tool-${item.toLowerCase().replace(/ /g, '-')}.png`);
      await press(driver, 'Escape');
      await waitGone(driver, `[role=dialog][aria-label="${dialog}"]`);
      assert.equal((await focused(driver)).text, 'Tools ▾');
    });

  const DIALOGS = [
    ['Import', '.importbtn', 'Import…'],
    ['Settings', '.settingsbtn', ''],
  ];
  for (const [dialog, button, text] of DIALOGS)
    it(`the ${dialog} dialog takes the focus, keeps Tab inside and gives the focus back to its button`, async () => {
      const driver = suite.app.driver;
      await focusOn(driver, button);
      await press(driver, 'Return');
      await waitFor(driver, `[role=dialog][aria-label="${dialog}"]`);
      assert.equal((await focused(driver)).dialog, dialog);
      await recordFocus(driver);
      await press(driver, ...Array(25).fill('Tab'), ...Array(4).fill('shift+Tab'));
      const walk = await walked(driver);
      assert.ok(walk.length >= 25, `the focus moved ${walk.length} times`);
      assert.deepEqual(walk.filter((w) => w.dialog !== dialog), [], `Tab left the dialog: ${walk.map((w) => w.name).join(' → ')}`);
      await saveScreenshot(driver, `keyboard-dialog-${dialog.toLowerCase()}.png`);
      await press(driver, 'Escape');
      await waitGone(driver, `[role=dialog][aria-label="${dialog}"]`);
      const back = await focused(driver);
      assert.ok(back.what.includes(button.slice(1)), `the focus went to ${back.what}`);
      if (text) assert.equal(back.text, text);
    });

  it('names Ctrl in the Settings tooltip, and Ctrl+comma opens Settings holding the focus', async () => {
    const driver = suite.app.driver;
    assert.equal(await (await waitFor(driver, '.settingsbtn')).getAttribute('title'), 'Settings (Ctrl+,)');
    await focusOn(driver, '.search');
    await press(driver, 'ctrl+comma');
    await waitFor(driver, '[role=dialog][aria-label="Settings"]');
    assert.equal((await focused(driver)).text, 'Appearance');
    await press(driver, 'Escape');
    await waitGone(driver, '[role=dialog][aria-label="Settings"]');
    assert.ok((await focused(driver)).what.startsWith('input.search'));
  });

  it('walks the tree by key: rows move, open and close; Enter opens, F2 renames, the menu keys open the menu, Delete deletes', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, rowOf('Ping'))).click();
    await focusOn(driver, '.newcoll');
    await press(driver, 'Tab');
    const row = async () => (await focused(driver)).row;
    assert.equal(await row(), 'r:keys:ping', `the focus is on ${(await focused(driver)).what}`);
    const expanded = (key) => driver.executeScript(`return document.querySelector('[data-tree-key="${key}"]').getAttribute('aria-expanded')`);
    const steps = [
      ['Up', 'c:keys'],
      ['Left', 'c:keys'],
      ['Down', 'c:second'],
      ['Up', 'c:keys'],
      ['Right', 'c:keys'],
      ['Right', 'r:keys:ping'],
      ['Down', 'r:keys:query'],
      ['Down', 'f:keys:admin'],
      ['Left', 'f:keys:admin'],
      ['Down', 'c:second'],
      ['Up', 'f:keys:admin'],
      ['Right', 'f:keys:admin'],
      ['Right', 'r:keys:users'],
      ['Down', 'f:keys:deep'],
      ['Right', 'r:keys:deeper'],
      ['Left', 'f:keys:deep'],
      ['End', 'r:second:other'],
      ['Home', 'c:keys'],
    ];
    const seen = [];
    for (const [key, want] of steps) {
      await press(driver, key);
      seen.push(`${key} ${await row()}`);
      if (key === 'Left' && want === 'c:keys' && seen.length === 2) assert.equal(await expanded('c:keys'), 'false');
    }
    assert.deepEqual(seen, steps.map(([key, want]) => `${key} ${want}`));
    assert.equal(await driver.executeScript(`return document.querySelectorAll('[role=treeitem][tabindex="0"]').length`), 1);

    // Enter on a request opens it in a tab.
    await press(driver, 'End', 'Return');
    await waitFor(driver, By.xpath(`//div[contains(@class,'tab') and contains(@class,'active')]//span[@class='tname' and normalize-space()='Other']`));

    // F2 renames; Enter keeps the name and the focus comes back to the row.
    await press(driver, 'Home', 'Down', 'Down', 'Down', 'Down', 'F2');
    await waitFor(driver, '.tree input.rename');
    await press(driver, 'ctrl+a', 'M', 'e', 'm', 'b', 'e', 'r', 's', 'Return');
    await waitFor(driver, rowOf('Members'));
    await pollUntil(async () => (await row()) === 'r:keys:users', 'the focus did not come back to the renamed row');
    await pollUntil(() => JSON.stringify(storedWorkspace(suite.dataHome)).includes('"Members"'), 'the new name was not saved');

    // Shift+F10 and the Menu key open the row's menu on its first item; Escape gives the focus back.
    for (const key of ['shift+F10', 'Menu']) {
      await press(driver, key);
      await waitFor(driver, '.ctxmenu');
      assert.equal((await focused(driver)).text, 'Open', `${key} opened the menu elsewhere`);
      assert.equal((await driver.findElements(By.css('.ctxmenu'))).length, 1);
      if (key === 'Menu') await saveScreenshot(driver, 'keyboard-tree-menu.png');
      await press(driver, 'Escape');
      await waitGone(driver, '.ctxmenu');
      assert.equal(await row(), 'r:keys:users');
    }

    // Delete on a folder asks first; Escape declines and the focus returns to the row.
    await press(driver, 'Down');
    assert.equal(await row(), 'f:keys:deep');
    await press(driver, 'Delete');
    await waitFor(driver, '.modal.confirm');
    assert.equal((await focused(driver)).dialog, 'modal confirm');
    await saveScreenshot(driver, 'keyboard-tree-delete.png');
    await press(driver, 'Escape');
    await waitGone(driver, '.modal.confirm');
    assert.equal(await row(), 'f:keys:deep');
    // Delete on a request removes it (with its undo), and the focus goes to the row now in its place.
    await press(driver, 'End', 'Delete');
    await waitGone(driver, '[data-tree-key="r:second:other"]');
    assert.equal(await row(), 'c:second');
  });

  const PALETTE = [
    ['mock server', '[role=dialog][aria-label="Mock server"]'],
    ['flows', '[role=dialog][aria-label="Flows"]'],
    ['schedules', '[role=dialog][aria-label="Scheduled runs"]'],
    ['webhooks', '[role=dialog][aria-label="Webhooks"]'],
    ['import', '[role=dialog][aria-label="Import"]'],
    ['ask ai keys', '[role=dialog][aria-label="Ask AI · Keys API"]'],
  ];
  for (const [query, dialog] of PALETTE)
    it(`opens "${query}" from the palette with Ctrl+K, typing and Enter`, async () => {
      const driver = suite.app.driver;
      await focusOn(driver, '.search');
      await press(driver, 'ctrl+k');
      await waitFor(driver, '.palette');
      xdotool('type', '--delay', '30', query);
      await pollUntil(async () => (await driver.executeScript(`return document.querySelector('.pal-input')?.value`)) === query, 'the query was not typed');
      await press(driver, 'Return');
      await waitFor(driver, dialog);
      await press(driver, 'Escape');
      await waitGone(driver, dialog);
      const back = await focused(driver);
      assert.ok(back.what.startsWith('input.search'), `the focus went to ${back.what}, not back to the search`);
    });

  it("lists the collections' exports in the palette, and one opens the save dialog", async () => {
    const driver = suite.app.driver;
    await press(driver, 'ctrl+k');
    await waitFor(driver, '.palette');
    xdotool('type', '--delay', '30', 'export keys');
    const rows = await pollUntil(async () => {
      const shown = await driver.executeScript(`return [...document.querySelectorAll('.pal-row')].map((r) => r.textContent)`);
      return shown.length === 3 && shown;
    }, 'the exports of Keys API are not listed');
    assert.deepEqual(rows, ['Keys APIas JSON', 'Keys APIas OpenAPI…', 'Keys APIas folder (git)…']);
    await saveScreenshot(driver, 'keyboard-palette-export.png');
    await press(driver, 'Return');
    const save = await pollUntil(() => xdotool('search', '--onlyvisible', '--name', '^Save').stdout.trim().split('\n')[0], 'no save dialog opened');
    xdotool('windowfocus', '--sync', save);
    xdotool('key', 'Escape');
    await pollUntil(() => xdotool('search', '--onlyvisible', '--name', '^Save').stdout.trim() === '', 'the save dialog stayed');
  });
});

// Ctrl+K is the window's accelerator, not a key the page listens for: it reaches the palette
// from inside a response preview's frame, whose keys never reach the page, toggles it once per
// press anywhere else, types nothing into the field that has the keyboard, and the menu's
// "Open command palette" does the same by mouse.
describe("Ctrl+K, the window's own accelerator for the palette", () => {
  let target;
  const PAGE = '<!doctype html><p>An answer drawn in the preview.</p><input id="inside" value="typed in the frame">';
  const suite = withSignedInApp(async (server, dataHome) => {
    target = await startRawServer(() => `HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ${PAGE.length}\r\nConnection: close\r\n\r\n${PAGE}`);
    const page = { id: 'page', name: 'Page', method: 'GET', url: `${target.url}/page`, headers: [], params: [] };
    seedWorkspace(dataHome, { collections: [{ id: 'answers', name: 'Answers', requests: [page], folders: [] }], environments: [], history: [], globals: [] });
  });
  after(() => target?.stop());
  const PANE = '.tabpane:not([hidden])';
  const inPane = (xpath) => By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]${xpath}`);
  const paletteShown = (driver) => driver.executeScript(`return document.querySelector('.palette') !== null`);
  const click = ({ x, y }) => xdotool('mousemove', String(Math.round(x)), String(Math.round(y)), 'click', '1');

  /** Counts the palette events the page hears from here on; `heard` reads the count. */
  const countEvents = (driver) =>
    inPage(driver, async () => {
      window.__palettes = 0;
      if (window.__countingPalettes) return;
      window.__countingPalettes = true;
      await window.__PLORVEX__.op('event.listen', { event: 'open-palette', handler: () => (window.__palettes += 1) });
    });
  const heard = (driver) => driver.executeScript('return window.__palettes');

  it('opens the palette while the keyboard is in a field of a response preview', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, rowOf('Page'))).click();
    await (await waitFor(driver, inPane(`//button[contains(@class,'send') and normalize-space()='Send']`))).click();
    await (await waitFor(driver, inPane(`//div[@class='resphead']//button[normalize-space()='Preview']`), 30000)).click();
    const frame = await waitFor(driver, `${PANE} iframe.htmlpreview`);
    const box = await driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [r.x, r.y]', frame);
    await driver.switchTo().frame(frame);
    const field = await driver.executeScript(`const r = document.getElementById('inside').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]`);
    await driver.switchTo().defaultContent();
    // The real pointer clicks into the frame's field: the keyboard is inside the frame.
    click(await screenPoint(driver, box[0] + field[0], box[1] + field[1]));
    await driver.switchTo().frame(frame);
    await pollUntil(() => driver.executeScript(`return document.hasFocus() && document.activeElement.id === 'inside'`), 'the click did not put the keyboard into the preview');
    await driver.switchTo().defaultContent();
    await saveScreenshot(driver, 'keyboard-preview-focused.png');

    await press(driver, 'ctrl+k');
    await waitFor(driver, '.palette');
    await saveScreenshot(driver, 'keyboard-palette-from-preview.png');
    await press(driver, 'Escape');
    await waitGone(driver, '.palette');
    // The frame's field kept its text: the key was the window's, not the field's.
    await driver.switchTo().frame(frame);
    assert.equal(await driver.executeScript(`return document.getElementById('inside').value`), 'typed in the frame');
    await driver.switchTo().defaultContent();
  });

  for (const key of ['ctrl+k', 'ctrl+shift+k'])
    it(`${key} in the URL field opens the palette once, types nothing, and a second press closes it`, async () => {
      const driver = suite.app.driver;
      const url = await waitFor(driver, `${PANE} .url`);
      const text = await url.getAttribute('value');
      await focusOn(driver, `${PANE} .url`);
      await countEvents(driver);
      await press(driver, key);
      await waitFor(driver, '.palette');
      // One press, one toggle: still open once the window has drawn what followed it.
      await painted(driver);
      assert.equal(await paletteShown(driver), true, 'the palette closed again');
      assert.equal(await heard(driver), 1);
      await saveScreenshot(driver, `keyboard-palette-${key.replace(/\+/g, '-')}.png`);
      await press(driver, key);
      await waitGone(driver, '.palette');
      await painted(driver);
      assert.equal(await heard(driver), 2);
      assert.equal(await (await waitFor(driver, `${PANE} .url`)).getAttribute('value'), text, 'the key typed into the URL field');
    });

  it('opens the palette from the menu bar by mouse', async () => {
    const driver = suite.app.driver;
    const main = mainWindow();
    const outer = geometry(main);
    const [, pageHeight] = await driver.executeScript('return [innerWidth, innerHeight]');
    const barHeight = outer.height - pageHeight;
    // The first title of the menu bar, "Plorvex API", at its left end; its menu's rows are About,
    // Settings…, Open command palette and Quit, separators after the first and the third.
    click({ x: outer.x + 40, y: outer.y + barHeight / 2 });
    const menu = await pollUntil(() => popups(main)[0], 'the menu did not open');
    saveScreen('keyboard-menu-bar.png', `${menu.width + 80}x${menu.height + 80}+${Math.max(0, menu.x - 40)}+${Math.max(0, menu.y - 40)}`);
    click({ x: menu.x + 40, y: menu.y + menu.height * 0.6 }); // the third row
    await waitFor(driver, '.palette');
    await saveScreenshot(driver, 'keyboard-palette-from-menu.png');
    await press(driver, 'Escape');
    await waitGone(driver, '.palette');
  });
});
