// Crowded states of the main window at 1000 × 700, 1200 × 775 and 1400 × 900,
// in every layout and every theme: nothing covers anything else, nothing is
// drawn across its neighbour and no text is cut, measured on the elements
// themselves. Screenshots go to tests/e2e/artifacts/fit-*.png.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byText, chooseMenuItem, painted, pickLayout, pickTheme, saveScreenshot, typeInto, viewport, waitFor, withSignedInApp } from './harness.mjs';

const SIZES = [
  [1000, 700],
  [1200, 775],
  [1400, 900],
];
const LAYOUTS = ['classic', 'ledger', 'console'];
const THEMES = ['amber-graphite', 'ink-wash', 'jade-pebble', 'urban-slate', 'neutral-elegance', 'amber-walnut'];
const PANE = '.tabpane:not([hidden])';

/**
 * What is wrong with the window as drawn, one line per fault: a text wider or
 * taller than its box, an element cut off by a box that clips it, an element
 * covered by one that is not its own, two controls or texts drawn across each
 * other, and the boxes named in `whole` that scroll instead of showing all they hold.
 */
function faults(driver, whole = []) {
  return driver.executeScript(
    `
    const whole = arguments[0];
    const W = innerWidth, H = innerHeight;
    const found = [];
    const name = (el) => {
      const text = (el.value || el.textContent || el.getAttribute('aria-label') || el.getAttribute('placeholder') || '').trim().replace(/\\s+/g, ' ').slice(0, 40);
      return el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\\s+/).join('.') : '') + (text ? ' "' + text + '"' : '');
    };
    const scrolls = (s) => s === 'auto' || s === 'scroll';
    const clips = (s) => s !== 'visible';
    const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
    const shown = (el) => {
      if (el.closest('[hidden]')) return false;
      if (el.checkVisibility && !el.checkVisibility({ opacityProperty: true, visibilityProperty: true, contentVisibilityAuto: true })) return false;
      const s = getComputedStyle(el);
      if (s.visibility === 'hidden' || s.display === 'none') return false;
      for (let p = el; p; p = p.parentElement) if (parseFloat(getComputedStyle(p).opacity) === 0) return false;
      const r = el.getBoundingClientRect();
      return r.width > 1 && r.height > 1;
    };
    const cut = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
    const empty = (r) => r.right - r.left < 1 || r.bottom - r.top < 1;
    // The part of an element the window shows, and the box that clips it without scrolling.
    const seen = (el) => {
      let view = el.getBoundingClientRect();
      let hard = { left: -1e9, top: -1e9, right: 1e9, bottom: 1e9 };
      // Boxes that clip without scrolling cut it off, up to the first box that scrolls it into view.
      let scrolled = false;
      for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.position === 'fixed') break;
        if (clips(s.overflowX) || clips(s.overflowY)) {
          const r = p.getBoundingClientRect();
          view = cut(view, r);
          if (scrolls(s.overflowX) || scrolls(s.overflowY)) scrolled = true;
          else if (!scrolled) hard = cut(hard, r);
        }
      }
      return { view: cut(view, { left: 0, top: 0, right: W, bottom: H }), hard };
    };
    const apart = 'svg, canvas, select, textarea, .ctxmenu, .menu, .toasts';
    const items = [...document.body.querySelectorAll('*')]
      .filter((el) => !el.parentElement?.closest(apart) && !el.matches('svg, canvas, .ctxmenu, .menu, .toasts'))
      .filter((el) => ['INPUT', 'SELECT', 'TEXTAREA', 'BUTTON'].includes(el.tagName) || ownText(el))
      .filter(shown);
    const boxes = [];
    for (const el of items) {
      const s = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      const { view, hard } = seen(el);
      const field = el.tagName === 'INPUT' || el.tagName === 'TEXTAREA';
      if (s.display !== 'inline' && !field && el.tagName !== 'SELECT' && !scrolls(s.overflowX) && el.scrollWidth > el.clientWidth + 1)
        found.push('the text of ' + name(el) + ' is cut: ' + el.scrollWidth + ' px in ' + el.clientWidth);
      // A typed address longer than its field scrolls inside it, as in any address bar; other values fit.
      if (el.tagName === 'INPUT' && !el.matches('.urlinput') && el.value !== '' && el.scrollWidth > el.clientWidth + 1) found.push('the value of ' + name(el) + ' is cut');
      if (r.left < hard.left - 1 || r.right > hard.right + 1 || r.top < hard.top - 1 || r.bottom > hard.bottom + 1) found.push(name(el) + ' is cut off by the box it sits in');
      if (r.left < -1 || r.right > W + 1 || r.top < -1 || r.bottom > H + 1) {
        let inScroll = false;
        for (let p = el.parentElement; p; p = p.parentElement) if (scrolls(getComputedStyle(p).overflowX) || scrolls(getComputedStyle(p).overflowY)) inScroll = true;
        if (!inScroll) found.push(name(el) + ' leaves the window');
      }
      if (empty(view)) continue;
      boxes.push([el, view]);
      // Nothing else lies over it: the points near its corners and at its centre are its own.
      for (const [fx, fy] of [[0.5, 0.5], [0.15, 0.2], [0.85, 0.2], [0.15, 0.8], [0.85, 0.8]]) {
        const x = view.left + (view.right - view.left) * fx, y = view.top + (view.bottom - view.top) * fy;
        const top = document.elementFromPoint(x, y);
        if (top && top !== el && !el.contains(top) && !top.contains(el)) {
          found.push(name(el) + ' is covered by ' + name(top));
          break;
        }
      }
    }
    // Texts and controls drawn across each other.
    for (let i = 0; i < boxes.length; ++i)
      for (let j = i + 1; j < boxes.length; ++j) {
        const [a, p] = boxes[i], [b, q] = boxes[j];
        if (a.contains(b) || b.contains(a)) continue;
        const o = cut(p, q);
        if (o.right - o.left > 1 && o.bottom - o.top > 1) found.push(name(a) + ' and ' + name(b) + ' are drawn across each other');
      }
    // Only the tab strip and texts of any length scroll sideways; any other box shows all it holds.
    for (const el of document.body.querySelectorAll('*'))
      if (scrolls(getComputedStyle(el).overflowX) && el.scrollWidth > el.clientWidth + 1 && shown(el) && !el.matches('.tabs, pre, .code, textarea, input, .vscroll, .respbody, .wsframes'))
        found.push(name(el) + ' hides part of what it holds sideways');
    for (const css of whole)
      for (const el of document.querySelectorAll(css))
        if (shown(el) && el.scrollHeight > el.clientHeight + 1) found.push(css + ' shows ' + el.clientHeight + ' px of its ' + el.scrollHeight);
    if (document.documentElement.scrollWidth > W || document.documentElement.scrollHeight > H) found.push('the page itself scrolls: ' + [...document.querySelector('.work').children].map((c) => c.className + ' ' + Math.round(c.getBoundingClientRect().height)).join(', '));
    return [...new Set(found)];
  `,
    whole,
  );
}

/** Checks the window in every size, layout and theme, with screenshots; answers every fault found, by place. */
async function everyWay(driver, state, whole, also = async () => []) {
  const all = [];
  let k = 0;
  for (const layout of LAYOUTS) {
    await pickLayout(driver, layout);
    for (const [w, h] of SIZES) {
      // Colours are all a theme changes: the nine places between them show every theme.
      const theme = THEMES[k++ % THEMES.length];
      await pickTheme(driver, theme);
      await viewport(driver, w, h);
      await painted(driver);
      const where = `${state} ${w}x${h} ${layout} ${theme}`;
      await saveScreenshot(driver, `fit-${state}-${w}x${h}-${layout}-${theme}.png`);
      for (const f of [...(await faults(driver, whole)), ...(await also())]) all.push(`${where}: ${f}`);
    }
  }
  await pickLayout(driver, 'classic');
  await pickTheme(driver, 'amber-graphite');
  await viewport(driver, 1200, 775);
  return all;
}

async function openConsole(driver) {
  if ((await driver.findElements(By.css('.console.open'))).length === 0) await (await waitFor(driver, '.console-bar')).click();
  await waitFor(driver, '.console.open .console-list');
}

describe('the main window, crowded, at every size, layout and theme', () => {
  const suite = withSignedInApp();

  it("shows the first-run panel's steps and the vault's borrowable credentials beside the open console", async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    await openConsole(driver);
    await (await waitFor(driver, By.xpath(`//button[contains(@class,'firstrun-step')][.//b[normalize-space()='Browse borrowable credentials']]`))).click();
    await waitFor(driver, '.firstrun .fr-item');
    await waitFor(driver, byText('button', 'Create a sample request'));
    // What the panel offers is whole in view, above the console.
    const offersSeen = () =>
      driver.executeScript(`
        const out = [];
        for (const el of [...document.querySelectorAll('.firstrun .firstrun-step, .firstrun .fr-item'), [...document.querySelectorAll('.firstrun button')].pop()]) {
          const r = el.getBoundingClientRect();
          const own = (x, y) => { const e = document.elementFromPoint(x, y); return e !== null && el.contains(e); };
          if (!own(r.left + 4, r.top + 3) || !own(r.right - 4, r.bottom - 3)) out.push('"' + el.textContent.trim().slice(0, 40) + '" is not whole in view');
        }
        return out;`);
    assert.deepEqual(await everyWay(driver, 'firstrun', ['.topbar', '.console-bar'], offersSeen), []);
  });

  it('shows an environment being edited with a new variable, the global variables with a new row, and a tab with its response', async () => {
    const driver = suite.app.driver;
    const server = suite.server;
    await viewport(driver, 1200, 775);
    await (await waitFor(driver, byText('button', 'Skip'))).click();
    // A send fills the console, so its chips and buttons all show.
    await (await waitFor(driver, '.tab.new')).click();
    await typeInto(driver, `${PANE} .editor .urlinput`, `${server.base}/readyz`);
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and not(contains(@class,'caret'))]`))).click();
    await waitFor(driver, `${PANE} .resphead .status`, 15000);
    await openConsole(driver);
    // A new environment opens in its editor; a variable and a global are added.
    await (await waitFor(driver, '.envstrip .envnew')).click();
    await waitFor(driver, '.envpanel.variables .enveditor');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'variables')]//button[contains(normalize-space(),'Add variable')]`))).click();
    await (await waitFor(driver, '.envstrip .envmore')).click();
    await chooseMenuItem(driver, 'Global variables');
    await waitFor(driver, '.envpanel.globals');
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'globals')]//button[contains(normalize-space(),'Add global variable')]`))).click();
    await waitFor(driver, '.envpanel.globals .envrow input');
    // The rows just added are whole in their scrolling list, where the user goes on typing.
    const newRowsSeen = () =>
      driver.executeScript(`
        const out = [];
        for (const panel of ['variables', 'globals']) {
          const list = document.querySelector('.envpanel.' + panel + ' .envrows');
          const row = list && [...list.querySelectorAll('.envrow')].pop();
          if (!row) { out.push('the ' + panel + ' panel has no rows'); continue; }
          const r = row.getBoundingClientRect(), box = list.getBoundingClientRect();
          if (r.top < box.top - 1 || r.bottom > box.bottom + 1) out.push('the new row of the ' + panel + ' panel is not whole in its list');
        }
        return out;`);
    assert.deepEqual(await everyWay(driver, 'environment', ['.topbar', '.console-bar', '.envpanel'], newRowsSeen), []);
  });
});
