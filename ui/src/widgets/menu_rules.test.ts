import { describe, expect, it } from 'vitest';
import { filter_entries, menu_position, submenu_flips, submenu_position, type MenuItem } from './menu_rules';

describe('menu_position', () => {
  const cases: [number, number, number, number, { left: number; top: number }][] = [
    [100, 100, 200, 150, { left: 100, top: 100 }],
    [1190, 790, 200, 150, { left: 992, top: 642 }],
    [100, -40, 200, 150, { left: 100, top: 8 }],
    [-90, 100, 250, 150, { left: 8, top: 100 }],
    [0, 0, 1400, 150, { left: 8, top: 8 }],
  ];
  it.each(cases)('(%d, %d) for a %d × %d menu in 1200 × 800', (x, y, w, h, place) => {
    expect(menu_position(x, y, w, h, 1200, 800)).toEqual(place);
  });

  it('flips a submenu that would pass the right edge', () => {
    expect(submenu_flips(1000, 200, 1200)).toBe(true);
    expect(submenu_flips(900, 200, 1200)).toBe(false);
  });

  const subs: [string, { left: number; right: number; top: number }, number, { left: number; top: number; flip: boolean }][] = [
    ['beside its row, 4 px right and 6 px up', { left: 100, right: 300, top: 200 }, 150, { left: 304, top: 194, flip: false }],
    ['to the left near the right edge', { left: 900, right: 1100, top: 200 }, 150, { left: 696, top: 194, flip: true }],
    ['raised to stay 8 px above the bottom', { left: 100, right: 300, top: 760 }, 150, { left: 304, top: 642, flip: false }],
    ['lowered to 8 px below the top', { left: 100, right: 300, top: 2 }, 150, { left: 304, top: 8, flip: false }],
  ];
  it.each(subs)('places a 200-px submenu %s', (_what, row, h, place) => {
    expect(submenu_position(row, 200, h, 1200, 800)).toEqual(place);
  });
});

describe('filter_entries', () => {
  const items: MenuItem[] = [{ label: 'Alpha' }, { sep: true }, { label: 'Beta team' }, { label: 'GAMMA' }];
  const cases: [string, (string | undefined)[]][] = [
    ['', ['Alpha', undefined, 'Beta team', 'GAMMA']],
    ['  ', ['Alpha', undefined, 'Beta team', 'GAMMA']],
    [' a ', ['Alpha', 'Beta team', 'GAMMA']],
    ['gam', ['GAMMA']],
    ['zzz', []],
  ];
  it.each(cases)('%j', (filter, labels) => {
    expect(filter_entries(items, filter).map((i) => i.label)).toEqual(labels);
  });
});
