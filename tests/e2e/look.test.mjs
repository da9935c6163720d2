// The main window's look at the sizes users run it at, in every layout and in
// two themes, and its keyboard paths, in the real window against the fake
// Quillmarn server. Screenshots of every size, layout and theme, with a
// submenu and with a dialog open, go to tests/e2e/artifacts/look-*.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  artifacts,
  byText,
  painted,
  pickLayout,
  pickTheme,
  viewport,
  domText,
  inPage,
  rightClick,
  saveScreenshot,
  seedWorkspace,
  storedWorkspace,
  typeInto,
  waitFor,
  waitGone,
  withSignedInApp,
} from './harness.mjs';

const request = (id, name, method) => ({ id, name, method, url: `https://billing.example/${id}`, headers: [], params: [] });
const folder = (id, name) => ({ id, name, requests: [], folders: [] });
const SEED = {
  collections: [
    {
      id: 'billing',
      name: 'Billing',
      requests: [request('r1', 'List invoices', 'GET'), request('r2', 'Create invoice', 'POST')],
      folders: ['Alpha', 'Beta', 'Gamma', 'Delta', 'Epsilon', 'Zeta', 'Eta', 'Theta', 'Iota'].map((n) => folder(`f-${n}`, n)),
    },
    { id: 'users', name: 'Users', requests: [request('u1', 'Get user', 'GET')] },
  ],
  workspaces: [
    { id: 'ws-1', name: 'Platform', kind: 'personal' },
    { id: 'ws-2', name: 'Payments', kind: 'team' },
  ],
  environments: [{ id: 'env-1', name: 'Staging', vars: [['baseUrl', 'https://staging.example']] }],
  history: [],
  globals: [],
};

const PANE = '.tabpane:not([hidden])';
const rowOf = (name) => By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()=${JSON.stringify(name)}]]`);
const SIZES = [
  [1400, 900],
  [1200, 775],
  [1000, 700],
];
const LAYOUTS = ['classic', 'ledger', 'console'];
const THEMES = ['amber-graphite', 'jade-pebble'];

async function escape(driver) {
  await driver.actions().sendKeys(Key.ESCAPE).perform();
}

/**
 * The boxes of the main window's parts that overlap one another or leave the
 * window, and whether the page scrolls sideways; an empty list when all is well.
 */
function overlaps(driver) {
  return driver.executeScript(`
    const parts = ['.topbar', '.envstrip', '.tabsbar', '${PANE} .reqbar', '${PANE} .reqtabs', '${PANE} .resphead', '.saveas', '.console-bar', '.statusbar', '.spine']
      .flatMap((css) => [...document.querySelectorAll(css)].map((el) => [css, el.getBoundingClientRect()]))
      .filter(([, r]) => r.width > 0 && r.height > 0);
    const found = [];
    const W = window.innerWidth, H = window.innerHeight;
    for (const [css, r] of parts) if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) found.push(css + ' leaves the window');
    for (let i = 0; i < parts.length; ++i)
      for (let j = i + 1; j < parts.length; ++j) {
        const [a, p] = parts[i], [b, q] = parts[j];
        const x = Math.min(p.right, q.right) - Math.max(p.left, q.left);
        const y = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
        if (x > 0.5 && y > 0.5) found.push(a + ' overlaps ' + b);
      }
    if (document.documentElement.scrollWidth > W || document.body.scrollWidth > W) found.push('the page scrolls sideways');
    return found;
  `);
}

/** Opens a request's menu in the tree and its "Move to folder…" submenu; answers the submenu's box and the window's size. */
async function openMoveSubmenu(driver, name) {
  await rightClick(driver, rowOf(name));
  const row = await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[contains(@class,'has-sub')][normalize-space()='Move to folder… ›' or starts-with(normalize-space(), 'Move to folder')]`));
  await driver.actions().move({ origin: row }).perform();
  if ((await driver.findElements(By.css('.ctxsub'))).length === 0) await row.click();
  await waitFor(driver, '.ctxsub');
  await painted(driver);
  return driver.executeScript(`
    const sub = document.querySelector('.ctxsub').getBoundingClientRect();
    const row = document.querySelector('.ctxitem.has-sub[aria-expanded=true]').getBoundingClientRect();
    return { sub: { left: sub.left, top: sub.top, right: sub.right, bottom: sub.bottom }, row: { left: row.left, right: row.right, top: row.top }, W: innerWidth, H: innerHeight };
  `);
}

/** Closes the Save as bar with its own Cancel, as the user would, and waits until it is gone. */
async function cancelSaveAs(driver) {
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'saveas')]//button[normalize-space()='Cancel']`))).click();
  await waitGone(driver, '.saveas');
}

/** A new tab whose request has been sent to the fake server and has its response. */
async function newTabWithResponse(driver, server) {
  await (await waitFor(driver, '.tab.new')).click();
  await typeInto(driver, `${PANE} .editor .urlinput`, `${server.base}/readyz`);
  await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and not(contains(@class,'caret'))]`))).click();
  await waitFor(driver, `${PANE} .resphead .status`, 15000);
}

function assertBeside({ sub, row, W, H }) {
  assert.ok(sub.left >= row.right || sub.right <= row.left, `the submenu ${JSON.stringify(sub)} lies beside its row ${JSON.stringify(row)}`);
  assert.ok(sub.left >= 0 && sub.right <= W && sub.top >= 0 && sub.bottom <= H, `the submenu ${JSON.stringify(sub)} stays inside ${W} × ${H}`);
}

/** The average colour of a box of the window, read from a screenshot. */
async function averageColour(driver, rect, name) {
  await saveScreenshot(driver, name);
  const crop = `${Math.max(1, Math.round(rect.width))}x${Math.max(1, Math.round(rect.height))}+${Math.round(rect.left)}+${Math.round(rect.top)}`;
  const text = execFileSync('convert', [path.join(artifacts, name), '-crop', crop, '+repage', '-scale', '1x1!', '-depth', '8', 'txt:-']).toString();
  const m = /\((\d+(?:\.\d+)?),(\d+(?:\.\d+)?),(\d+(?:\.\d+)?)/.exec(text.split('\n')[1]);
  return m.slice(1, 4).map(Number);
}

const luminance = ([r, g, b]) => {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const rgb = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);

describe('the main window at every size, in every layout', () => {
  const suite = withSignedInApp((_server, dataHome) => seedWorkspace(dataHome, SEED));

  it('draws every select with its text readable against its own box', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    for (const theme of THEMES) {
      await pickTheme(driver, theme);
      const select = await waitFor(driver, '.envstrip select');
      const style = await driver.executeScript(
        `const s = getComputedStyle(arguments[0]); const r = arguments[0].getBoundingClientRect();
         return { appearance: s.webkitAppearance || s.appearance, color: s.color, scheme: getComputedStyle(document.documentElement).colorScheme, rect: { left: r.left, top: r.top, width: r.width, height: r.height } }`,
        select,
      );
      assert.equal(style.appearance, 'none', 'the select is drawn by the page, not by the desktop theme');
      assert.equal(style.scheme, 'dark');
      // The box as painted: its inside, away from the border and the text's middle row.
      const { left, top, width, height } = style.rect;
      const painted = await averageColour(driver, { left: left + 3, top: top + 2, width: width - 6, height: 3 }, `look-select-${theme}.png`);
      const ratio = contrast(rgb(style.color), painted);
      assert.ok(ratio >= 4.5, `text ${style.color} on the painted box ${painted} has a contrast of ${ratio.toFixed(2)}`);
    }
  });

  it('shows no overlap, no clipped menu and no page scrollbar at 1400 × 900, 1200 × 775 and 1000 × 700 with the console and Save as open', async () => {
    const driver = suite.app.driver;
    // A new tab with a response, then Save opens the Save as bar; the console is open from the start.
    await viewport(driver, 1200, 775);
    await newTabWithResponse(driver, suite.server);
    await (await waitFor(driver, `${PANE} .reqbar .save`)).click();
    await waitFor(driver, '.saveas');
    await waitFor(driver, '.console.open .console-list');
    for (const theme of THEMES) {
      await pickTheme(driver, theme);
      for (const layout of LAYOUTS) {
        await pickLayout(driver, layout);
        for (const [w, h] of SIZES) {
          await viewport(driver, w, h);
          await painted(driver);
          const name = `${w}x${h}-${layout}-${theme}`;
          assert.deepEqual(await overlaps(driver), [], name);
          const railAt = () => driver.executeScript(`return document.querySelector('.railscroll').scrollTop`);
          const railBefore = await railAt();
          assertBeside(await openMoveSubmenu(driver, 'List invoices'));
          await saveScreenshot(driver, `look-${name}-submenu.png`);
          await escape(driver);
          await waitGone(driver, '.ctxmenu');
          // The submenu's filter box takes the focus without scrolling the rail under the pointer.
          await painted(driver);
          assert.equal(await railAt(), railBefore, `${name}: the rail stays where it was`);
          await (await waitFor(driver, '.toolsbtn')).click();
          await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[starts-with(normalize-space(), 'Webhooks')]`))).click();
          await waitFor(driver, '.webhooksdialog');
          const addTrigger = await waitFor(driver, byText('button', '+ Add inbound trigger'));
          if ((await driver.findElements(By.css('.webhooksdialog .hookrow.inbound'))).length === 0) await addTrigger.click();
          await waitFor(driver, '.webhooksdialog .hookrow.inbound select');
          await painted(driver);
          await saveScreenshot(driver, `look-${name}-dialog.png`);
          await escape(driver);
          await waitGone(driver, '.webhooksdialog');
        }
      }
    }
    await pickLayout(driver, 'classic');
    await pickTheme(driver, 'amber-graphite');
    await cancelSaveAs(driver);
  });

  it('leaves the editor its room at 1200 × 775 with the variables editor, the Save as bar and the console open', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    await newTabWithResponse(driver, suite.server);
    await (await waitFor(driver, `${PANE} .reqbar .save`)).click();
    await waitFor(driver, '.saveas');
    await driver.executeScript(
      `const s = document.querySelector('.envstrip select'); const o = [...s.options].find((o) => o.textContent === 'Staging');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, o.value); s.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'envstrip')]//button[normalize-space()='Edit']`))).click();
    await waitFor(driver, '.envpanel.variables');
    await painted(driver);
    assert.deepEqual(await overlaps(driver), []);
    const editor = await driver.executeScript(`return document.querySelector('${PANE} .editor').getBoundingClientRect().height`);
    assert.ok(editor >= 0.5 * 775 * 0.9, `the editor keeps ${editor} px`);
    await saveScreenshot(driver, 'look-1200x775-env-editor.png');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'envstrip')]//button[normalize-space()='Done']`))).click();
    // Leaving the editing redraws the panel and moves what is below it: the bar's Cancel is clicked once it stands still.
    await waitFor(driver, By.xpath(`//div[contains(@class,'envstrip')]//button[normalize-space()='Edit']`));
    await painted(driver);
    await cancelSaveAs(driver);
  });

  it('moves a request to a folder from the submenu beside its row, also near the window edges', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1000, 700);
    assertBeside(await openMoveSubmenu(driver, 'Create invoice'));
    const entry = await waitFor(driver, By.xpath(`//div[contains(@class,'ctxsub')]//button[normalize-space()='Billing / Gamma']`));
    // Nothing covers the entry: the point at its centre belongs to it.
    assert.equal(
      await driver.executeScript('const r = arguments[0].getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === arguments[0]', entry),
      true,
    );
    await entry.click();
    await waitGone(driver, '.ctxmenu');
    await driver.wait(() => storedWorkspace(suite.dataHome).collections[0].folders.find((f) => f.name === 'Gamma').requests.some((r) => r.id === 'r2'), 10000);
  });

  it("opens the environment menu's workspace submenu beside its row", async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1000, 700);
    await driver.executeScript(
      `const s = document.querySelector('.envstrip select'); const o = [...s.options].find((o) => o.textContent === 'Staging');
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, o.value); s.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await (await waitFor(driver, '.envstrip .envmore')).click();
    const row = await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[contains(@class,'has-sub')][starts-with(normalize-space(), 'Move to workspace')]`));
    await row.click();
    await waitFor(driver, '.ctxsub');
    await painted(driver);
    assertBeside(
      await driver.executeScript(`
        const sub = document.querySelector('.ctxsub').getBoundingClientRect();
        const row = document.querySelector('.ctxitem.has-sub[aria-expanded=true]').getBoundingClientRect();
        return { sub: { left: sub.left, top: sub.top, right: sub.right, bottom: sub.bottom }, row: { left: row.left, right: row.right, top: row.top }, W: innerWidth, H: innerHeight };`),
    );
    await saveScreenshot(driver, 'look-env-submenu.png');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxsub')]//button[normalize-space()='Payments']`))).click();
    await waitGone(driver, '.ctxmenu');
    await driver.wait(() => storedWorkspace(suite.dataHome).environments[0].workspace_id === 'ws-2', 10000);
  });

  it('scrolls a full tab strip on its own, without a page scrollbar', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1000, 700);
    for (const name of ['List invoices', 'Create invoice', 'Get user']) await (await waitFor(driver, rowOf(name))).click();
    for (let i = 0; i < 4; ++i) {
      await (await waitFor(driver, '.tab.new')).click();
      await typeInto(driver, `${PANE} .editor .urlinput`, `https://tab${i}.example/a-rather-long-path`);
    }
    await painted(driver);
    const widths = await driver.executeScript(`const t = document.querySelector('.tabs'); return { strip: t.scrollWidth > t.clientWidth, page: document.documentElement.scrollWidth, W: innerWidth }`);
    assert.ok(widths.strip, 'the strip holds more than it shows');
    assert.ok(widths.page <= widths.W, `the page is ${widths.page} wide in ${widths.W}`);
    assert.deepEqual(await overlaps(driver), []);
    await saveScreenshot(driver, 'look-tabstrip.png');
  });

  it("draws the tools' checkboxes and number fields in the page's look, and stacks the WebSocket dock's panes at 1000 px", async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1000, 700);
    const openTool = async (label) => {
      await (await waitFor(driver, '.toolsbtn')).click();
      await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[starts-with(normalize-space(), ${JSON.stringify(label)})]`))).click();
    };
    await openTool('Schedule');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'schedules')]//button[normalize-space()='Add']`))).click();
    const box = await waitFor(driver, '.schedules .schedrow input[type=checkbox]');
    const look = await driver.executeScript(
      `const c = getComputedStyle(arguments[0]); const n = getComputedStyle(document.querySelector('.schedules .schedrow input[type=number]'));
       return [c.webkitAppearance || c.appearance, c.backgroundColor === getComputedStyle(document.documentElement).getPropertyValue('--pv-brand') ? 'brand' : c.backgroundColor, n.backgroundColor, n.color]`,
      box,
    );
    assert.equal(look[0], 'none');
    assert.ok(contrast(rgb(look[3]), rgb(look[2])) >= 4.5, `number field text ${look[3]} on ${look[2]}`);
    await painted(driver);
    await saveScreenshot(driver, 'look-schedules.png');
    await (await waitFor(driver, '.schedules .schedrow [title=Remove]')).click();
    await escape(driver);
    await waitGone(driver, '.schedules');
    await openTool('WebSocket');
    await waitFor(driver, '.wsdock .wssetup');
    await painted(driver);
    const panes = await driver.executeScript(`
      const box = (css) => document.querySelector(css).getBoundingClientRect();
      const all = box('.wsdock .wspanes'), setup = box('.wsdock .wssetup'), log = box('.wsdock .wslogpane');
      return { share: setup.height / all.height, stacked: setup.bottom <= log.top + 0.5, seam: getComputedStyle(document.querySelector('.wsdock .wsseam')).display };`);
    assert.ok(panes.stacked && panes.seam === 'none' && Math.abs(panes.share - 0.4) < 0.05, JSON.stringify(panes));
    await saveScreenshot(driver, 'look-wsdock-1000.png');
    await escape(driver);
    await waitGone(driver, '.wsdock');
  });

  it('pictures the layouts and the split modes with 58-px miniatures in Settings', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    await (await waitFor(driver, '.topbar .settingsbtn')).click();
    await waitFor(driver, '.settings-dialog .layoutmini');
    const heights = await driver.executeScript(`return [...document.querySelectorAll('.settings-dialog .layoutmini')].map((m) => Math.round(m.getBoundingClientRect().height))`);
    assert.deepEqual(heights, [58, 58, 58, 58, 58]);
    await saveScreenshot(driver, 'look-settings-appearance.png');
    await (await waitFor(driver, '.settings-tabs [data-tab=network]')).click();
    await painted(driver);
    await saveScreenshot(driver, 'look-settings-network.png');
    await escape(driver);
    await waitGone(driver, '.settings-dialog');
  });

  it("keeps a toast above the console layout's status bar", async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    await pickLayout(driver, 'console');
    await rightClick(driver, rowOf('Get user'));
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()='Delete']`))).click();
    await waitFor(driver, '.toast');
    const boxes = await driver.executeScript(`const t = document.querySelector('.toasts').getBoundingClientRect(); const s = document.querySelector('.statusbar').getBoundingClientRect(); return [t.bottom, s.top]`);
    assert.ok(boxes[0] <= boxes[1], `the toasts end at ${boxes[0]}, the status bar starts at ${boxes[1]}`);
    await saveScreenshot(driver, 'look-console-toast.png');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'toast')]//button[normalize-space()='Undo']`))).click();
    await waitFor(driver, rowOf('Get user'));
    await pickLayout(driver, 'classic');
  });

  it('stacks the two-up split at 1000 px, without a seam, and puts the panes beside each other again when wider', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, '.topbar .settingsbtn')).click();
    await (await waitFor(driver, '.settings-dialog [data-split=side]')).click();
    await escape(driver);
    await waitGone(driver, '.settings-dialog');
    await newTabWithResponse(driver, suite.server);
    const boxes = () =>
      driver.executeScript(`
        const pane = document.querySelector('${PANE}');
        const box = (css) => { const el = pane.querySelector(css); if (!el) return null; const r = el.getBoundingClientRect(); return r.width === 0 && r.height === 0 ? null : { left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height }; };
        return { req: box('.reqside'), resp: box('.resppane'), seam: box('.paneseam') };
      `);
    await viewport(driver, 1000, 700);
    await painted(driver);
    const narrow = await boxes();
    assert.equal(narrow.seam, null, 'no seam at 1000 px');
    assert.ok(narrow.req.bottom <= narrow.resp.top + 0.5, `the request ${JSON.stringify(narrow.req)} stands over the response ${JSON.stringify(narrow.resp)}`);
    assert.ok(Math.abs(narrow.req.height - narrow.resp.height) <= 16, `equal shares: ${narrow.req.height} and ${narrow.resp.height}`);
    await saveScreenshot(driver, 'look-1000-side-stacked.png');
    await viewport(driver, 1400, 900);
    await painted(driver);
    const wide = await boxes();
    assert.ok(wide.seam !== null && wide.req.right <= wide.resp.left, 'beside each other at 1400 px, with the seam');
    // A folded response leaves the width to the request and hides the seam.
    await (await waitFor(driver, `${PANE} .resptoggle`)).click();
    await painted(driver);
    const folded = await boxes();
    assert.equal(folded.seam, null);
    assert.ok(folded.req.right > 1300, `the request takes the width: ${JSON.stringify(folded.req)}`);
    await (await waitFor(driver, `${PANE} .resptoggle`)).click();
    await (await waitFor(driver, '.topbar .settingsbtn')).click();
    await (await waitFor(driver, '.settings-dialog [data-split=stacked]')).click();
    await escape(driver);
    await waitGone(driver, '.settings-dialog');
  });
});

describe('the main window by keyboard', () => {
  const suite = withSignedInApp((_server, dataHome) => seedWorkspace(dataHome, SEED));

  const active = (driver) =>
    driver.executeScript(`const a = document.activeElement; return { cls: a?.className ?? '', text: a?.textContent ?? '', label: a?.getAttribute('aria-label') ?? '', role: a?.getAttribute('role') ?? '' }`);

  /** Presses Tab until the focused element passes `test`; fails after `max` presses. */
  async function tabTo(driver, test, max = 60) {
    for (let i = 0; i < max; ++i) {
      await driver.actions().sendKeys(Key.TAB).perform();
      if (test(await active(driver))) return;
    }
    assert.fail('Tab never reached the element');
  }

  it('reaches a tree row with Tab and opens it with Enter, then reaches its tab the same way', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, '.rail .search')).click();
    // The tree is one tab stop (roving tabindex); the arrows walk its rows.
    await tabTo(driver, (a) => a.role === 'treeitem');
    for (let i = 0; i < 20 && !((a) => /\breq\b/.test(a.cls) && a.text.includes('Get user'))(await active(driver)); ++i) {
      await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    }
    const row = await active(driver);
    assert.ok(/\breq\b/.test(row.cls) && row.text.includes('Get user'), `the arrows reach the row: ${JSON.stringify(row)}`);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'Get user', 5000);
    await (await waitFor(driver, rowOf('List invoices'))).click();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'List invoices', 5000);
    await (await waitFor(driver, '.rail .search')).click();
    await tabTo(driver, (a) => a.cls === 'tname' && a.text === 'Get user', 120);
    await driver.actions().sendKeys(Key.ENTER).perform();
    await driver.wait(async () => (await domText(driver, '.tab.active .tname')) === 'Get user', 5000);
  });

  it('puts the keyboard in the URL field after "New request" from the palette', async () => {
    const driver = suite.app.driver;
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await typeInto(driver, '.pal-input', 'new request');
    await driver.actions().sendKeys(Key.ENTER).perform();
    await waitGone(driver, '.palette');
    await driver.wait(async () => (await active(driver)).label === 'URL', 5000, 'the URL field has the focus');
    await driver.actions().sendKeys('https://typed.example/').perform();
    assert.equal(await (await waitFor(driver, `${PANE} .urlinput`)).getAttribute('value'), 'https://typed.example/');
  });

  it('selects the proposed name when the Save as bar opens, so typing replaces it', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, `${PANE} .reqbar .save`)).click();
    await waitFor(driver, '.saveas');
    await driver.wait(async () => (await active(driver)).label === 'Request name', 5000);
    await driver.actions().sendKeys('Typed name').perform();
    assert.equal(await (await waitFor(driver, '.saveas-name')).getAttribute('value'), 'Typed name');
    await cancelSaveAs(driver);
  });

  it('closes Settings, Import and the other dialogs with Escape, the topmost first', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, '.topbar .settingsbtn')).click();
    await waitFor(driver, '.settings-dialog');
    await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
    await waitFor(driver, '.palette');
    await escape(driver);
    await waitGone(driver, '.palette');
    assert.equal((await driver.findElements(By.css('.settings-dialog'))).length, 1, 'Escape closed the palette only');
    await escape(driver);
    await waitGone(driver, '.settings-dialog');
    await (await waitFor(driver, '.rail .foot .importbtn')).click();
    await waitFor(driver, '.importpanel');
    await escape(driver);
    await waitGone(driver, '.importpanel');
    await (await waitFor(driver, '.toolsbtn')).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[normalize-space()='Mock server']`))).click();
    await waitFor(driver, '.mockdialog');
    await escape(driver);
    await waitGone(driver, '.mockdialog');
  });

  it('keeps the workspace pop-over open while the pointer leaves it, and closes it on Escape or a press outside', async () => {
    const driver = suite.app.driver;
    await (await waitFor(driver, '.wsswitch')).click();
    await waitFor(driver, '.wsmenu');
    await driver.actions().move({ origin: await waitFor(driver, '.work') }).perform();
    await painted(driver);
    assert.equal((await driver.findElements(By.css('.wsmenu'))).length, 1);
    await escape(driver);
    await waitGone(driver, '.wsmenu');
    await (await waitFor(driver, '.wsswitch')).click();
    await waitFor(driver, '.wsmenu');
    await (await waitFor(driver, '.envstrip')).click();
    await waitGone(driver, '.wsmenu');
  });
});
