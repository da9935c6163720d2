import { describe, expect, it } from 'vitest';
import { filter_entries, menu_position, submenu_flips, type MenuItem } from './menu_rules';

describe('menu_position', () => {
  const cases: [number, number, number, number, { left: number; top: number }][] = [
    [100, 100, 200, 150, { left: 100, top: 100 }],
    [1190, 790, 200, 150, { left: 992, top: 642 }],
    [100, -40, 200, 150, { left: 100, top: 8 }],
    [0, 0, 1400, 150, { left: -208, top: 8 }],
  ];
  it.each(cases)('(%d, %d) for a %d × %d menu in 1200 × 800', (x, y, w, h, place) => {
    expect(menu_position(x, y, w, h, 1200, 800)).toEqual(place);
  });

  it('flips a submenu that would pass the right edge', () => {
    expect(submenu_flips(1000, 200, 1200)).toBe(true);
    expect(submenu_flips(900, 200, 1200)).toBe(false);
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
