// Every combination of the window's panes (the response, the environment's
// variables, the global variables, the console, the Code panel, the run report
// and the WebSocket dock), opened and closed through the page as a user does,
// at 1000 × 700, 1200 × 775 and 1600 × 1000 in every layout: each control the
// window shows is the element at its own centre, and no two panes' boxes meet.
// The combinations are walked in Gray-code order, so each step opens or closes
// one pane. Screenshots go to tests/e2e/artifacts/panes-*.png.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { byText, chooseMenuItem, pickLayout, rightClick, saveScreenshot, seedWorkspace, viewport, WAIT_FLOOR_MS, waitFor, waitGone, withSignedInApp } from './harness.mjs';

const SIZES = [
  [1000, 700],
  [1200, 775],
  [1600, 1000],
];
const LAYOUTS = ['classic', 'ledger', 'console'];
const PANE = '.tabpane:not([hidden])';

const seed = (base) => ({
  collections: [
    {
      id: 'panes',
      name: 'Panes API',
      requests: [
        {
          id: 'ready',
          name: 'Ready',
          method: 'GET',
          url: `${base}/readyz`,
          headers: [['Accept', 'application/json'], ['X-Trace', '{{trace}}']],
          params: [['page', '1'], ['size', '{{size}}'], ['sort', 'name'], ['q', 'ada']],
        },
        { id: 'ready2', name: 'Ready again', method: 'GET', url: `${base}/readyz?again=1`, headers: [], params: [] },
      ],
    },
  ],
  environments: [
    {
      id: 'dev',
      name: 'dev',
      vars: [['trace', 't-1'], ['size', '20'], ['region', 'eu'], ['tenant', 'acme'], ['user', 'ada'], ['team', 'core'], ['flag', 'on'], ['depth', '3']],
    },
  ],
  history: [],
  globals: [['g1', 'one'], ['g2', 'two'], ['g3', 'three'], ['g4', 'four'], ['g5', 'five']],
});

/**
 * One look at the window, in one script: the controls that are not the element
 * at their own centre, the pairs of panes whose boxes meet, and the panes open.
 * Only what the topmost layer shows counts: under an open dialog, its dialog.
 */
function look(driver) {
  return driver.executeAsyncScript(`
    const [opened, done] = arguments;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const W = innerWidth, H = innerHeight;
      const name = (el) => {
        const text = (el.value || el.textContent || el.getAttribute('aria-label') || el.getAttribute('placeholder') || '').trim().replace(/\\s+/g, ' ').slice(0, 30);
        return el.tagName.toLowerCase() + (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).join('.') : '') + (text ? ' "' + text + '"' : '');
      };
      const cut = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
      const size = (r) => [r.right - r.left, r.bottom - r.top];
      const shown = (el) => {
        if (el.closest('[hidden]')) return false;
        if (el.checkVisibility && !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
        const [w, h] = size(el.getBoundingClientRect());
        return w > 1 && h > 1;
      };
      // The part of an element that its clipping boxes and the window let through.
      const seen = (el) => {
        let r = cut(el.getBoundingClientRect(), { left: 0, top: 0, right: W, bottom: H });
        for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
          const s = getComputedStyle(p);
          if (s.overflowX !== 'visible' || s.overflowY !== 'visible') r = cut(r, p.getBoundingClientRect());
          if (s.position === 'fixed') break;
        }
        return r;
      };
      const layers = [...document.querySelectorAll('.modal-overlay, .pal-overlay')];
      const scope = layers.length > 0 ? layers[layers.length - 1] : document.body;
      const faults = [];
      let controls = 0;
      for (const el of scope.querySelectorAll('button, input, select, textarea, a[href], [role=tab], [role=separator], [role=button], summary')) {
        if (!shown(el) || el.closest('.ctxmenu, .toasts')) continue;
        const v = seen(el);
        const [w, h] = size(v);
        if (w < 4 || h < 4) continue;
        controls += 1;
        const x = (v.left + v.right) / 2, y = (v.top + v.bottom) / 2;
        const top = document.elementFromPoint(x, y);
        // A toast passes over the window for a moment; it is no pane.
        if (top !== el && !el.contains(top) && !top?.closest('.toasts')) faults.push(name(el) + ' lies under ' + (top ? name(top) : 'nothing'));
      }
      const PANES = '.topbar, .rail, .spine, .statusbar, .envstrip, .envpanel, .errbar, .tabsbar, .reqbar, .varspanel, .codepanel, .chips, .borrowstrip, .reqtabs, .reqpanel, .resppane, .runreport, .saveas, .console, .wsdock .wsbar, .wsdock .wssetup, .wsdock .wslogpane';
      const panes = [...scope.querySelectorAll(PANES)].filter(shown).map((el) => [el, seen(el)]).filter(([, r]) => size(r).every((n) => n > 1));
      for (let i = 0; i < panes.length; ++i)
        for (let j = i + 1; j < panes.length; ++j) {
          const [a, p] = panes[i], [b, q] = panes[j];
          if (a.contains(b) || b.contains(a)) continue;
          const [w, h] = size(cut(p, q));
          if (w > 0.5 && h > 0.5) faults.push(name(a) + ' and ' + name(b) + ' meet by ' + Math.round(w) + ' × ' + Math.round(h) + ' px');
        }
      if (document.documentElement.scrollHeight > H + 1 || document.documentElement.scrollWidth > W + 1) faults.push('the page itself scrolls');
      const open = Object.keys(opened).filter((pane) => document.querySelector(opened[pane]) !== null);
      done({ faults: [...new Set(faults)], controls, open: open.join('+') || 'none' });
    }));
  `, OPENED);
}

const inEnv = (label) => By.xpath(`//div[contains(@class,'envstrip')]//button[${label}]`);

// Lowest bit first: the panes a later one covers change most often.
const ORDER = ['response', 'code', 'variables', 'globals', 'console', 'report', 'dock'];

/** What shows each pane open, by name, in ORDER. Under the report or the dock, the editor's panes read as closed. */
const OPENED = {
  response: `${PANE} .resppane.resp:not(.collapsed)`,
  code: `${PANE} .codepanel`,
  variables: '.envpanel.variables',
  globals: '.envpanel.globals',
  console: '.console.open',
  report: '.runreport',
  dock: '.wsdock',
};

/** Which panes are open now, in one script: { pane: true or false }. */
const openPanes = (driver) =>
  driver.executeScript(`return Object.fromEntries(Object.entries(arguments[0]).map(([pane, css]) => [pane, document.querySelector(css) !== null]))`, OPENED);
const labelOf = (open) => ORDER.filter((pane) => open[pane]).join('+') || 'none';

/** The panes: how a user opens or closes each (`open`: whether it is open now). */
const PANES = {
  response: {
    toggle: async (driver) => (await waitFor(driver, `${PANE} .resptoggle`)).click(),
    underReport: true,
  },
  code: {
    toggle: async (driver) => (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//div[contains(@class,'reqbar')]//button[starts-with(normalize-space(),'Code')]`))).click(),
    underReport: true,
  },
  variables: {
    toggle: async (driver) => (await waitFor(driver, inEnv(`contains(normalize-space(),' variables') or normalize-space()='Hide variables'`))).click(),
  },
  globals: {
    toggle: async (driver) => {
      await (await waitFor(driver, '.envstrip .envmore')).click();
      await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[starts-with(normalize-space(),'Global variables') or normalize-space()='Hide global variables']`))).click();
    },
  },
  console: {
    toggle: async (driver) => (await waitFor(driver, '.console-bar .console-title')).click(),
  },
  report: {
    toggle: async (driver, open) => {
      if (open) await (await waitFor(driver, '.tab:not(.runtab) .tname')).click();
      else await (await waitFor(driver, '.runtab')).click();
    },
  },
  dock: {
    toggle: async (driver, open) => {
      if (open) {
        await (await waitFor(driver, By.xpath(`//div[contains(@class,'wsdock')]//div[contains(@class,'modal-head')]//button[normalize-space()='Close']`))).click();
        await waitGone(driver, '.wsdock');
      } else {
        await (await waitFor(driver, '.toolsbtn')).click();
        await (await waitFor(driver, By.xpath(`//div[contains(@class,'ctxmenu')]//button[starts-with(normalize-space(),'WebSocket')]`))).click();
        await waitFor(driver, '.wsdock .wslogpane');
      }
    },
  },
};

/**
 * Waits, in one script, until the pane shows as wanted and the window has drawn it (a pane's
 * floor follows its content a frame later).
 */
async function settle(driver, pane, want) {
  const settled = await driver.executeAsyncScript(
    `const [css, want, limit, done] = arguments;
     const start = performance.now();
     const check = () => {
       if ((document.querySelector(css) !== null) === want) requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
       else if (performance.now() - start > limit) done(false);
       else setTimeout(check, 20);
     };
     check();`,
    OPENED[pane],
    want,
    WAIT_FLOOR_MS,
  );
  assert.ok(settled, `${pane} does not ${want ? 'open' : 'close'}`);
}

/** Opens or closes one pane, first moving aside the panes that cover its control and then bringing them back. */
async function flip(driver, pane) {
  let open = await openPanes(driver);
  const aside = [];
  if (pane !== 'dock' && open.dock) aside.push('dock');
  if (PANES[pane].underReport && open.report) aside.push('report');
  for (const other of aside) {
    await PANES[other].toggle(driver, true);
    await settle(driver, other, false);
  }
  if (aside.length > 0) open = await openPanes(driver);
  await PANES[pane].toggle(driver, open[pane]);
  await settle(driver, pane, !open[pane]);
  for (const other of aside.reverse()) {
    await PANES[other].toggle(driver, false);
    await settle(driver, other, true);
  }
}

describe('the window at every size and layout, with every combination of its panes', () => {
  const suite = withSignedInApp((server, dataHome) => seedWorkspace(dataHome, seed(server.base)));

  it('opens a request with a response, a run report and an environment', async () => {
    const driver = suite.app.driver;
    await viewport(driver, 1200, 775);
    const select = await waitFor(driver, '.envstrip select');
    await select.findElement(By.xpath(`option[normalize-space()='dev']`)).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'req')][.//span[@class='rname' and normalize-space()='Ready']]`))).click();
    await (await waitFor(driver, By.xpath(`//div[contains(@class,'tabpane') and not(@hidden)]//button[contains(@class,'send') and not(contains(@class,'caret'))]`))).click();
    await waitFor(driver, `${PANE} .resphead .status`, 15000);
    await rightClick(driver, By.xpath(`//div[contains(@class,'coll-head')][.//span[@class='cname' and normalize-space()='Panes API']]`));
    await chooseMenuItem(driver, 'Run collection');
    await waitFor(driver, By.xpath(`//span[@class='rr-title' and starts-with(normalize-space(),'Run results')]`), 15000);
    // Back to the request. Whichever panes are open now, the walk meets every combination:
    // each step flips one pane from what the window shows.
    await flip(driver, 'report');
    await waitFor(driver, byText('button', 'Send'));
  });

  for (const layout of LAYOUTS)
    for (const [w, h] of SIZES)
      it(`keeps every control clickable and the panes apart at ${w}×${h} in the ${layout} layout`, async () => {
        const driver = suite.app.driver;
        await pickLayout(driver, layout);
        await viewport(driver, w, h);
        const all = [];
        let checked = 0;
        let state = 0;
        for (let step = 0; step < 1 << ORDER.length; ++step) {
          const next = step ^ (step >> 1);
          const changed = state ^ next;
          if (changed !== 0) {
            const pane = ORDER[Math.log2(changed)];
            try {
              await flip(driver, pane);
            } catch (e) {
              await saveScreenshot(driver, `panes-${w}x${h}-${layout}-stuck-${pane}.png`);
              throw new Error(`${pane} from ${labelOf(await openPanes(driver))}: ${e.message}`);
            }
          }
          state = next;
          const { faults, controls, open } = await look(driver);
          checked += controls;
          const where = `${w}x${h} ${layout} ${open}`;
          for (const f of faults) all.push(`${where}: ${f}`);
          // The fullest states, and the first states found faulty, are kept as pictures.
          const fullest = (state & 0x3f) === 0x3f || state === 0x1f;
          if (fullest || (faults.length > 0 && all.length - faults.length < 12)) await saveScreenshot(driver, `panes-${w}x${h}-${layout}-${where.split(' ')[2]}.png`);
        }
        // Back to where the walk started: the dock closed again.
        await flip(driver, 'dock');
        assert.ok(checked > 1000, `only ${checked} controls were seen`);
        assert.deepEqual(all.slice(0, 40), []);
      });
});
