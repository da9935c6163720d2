import { afterEach, describe, expect, it } from 'vitest';
import { broken_storage, memory_storage, use_storage } from '../test_storage';
import {
  dragged_height,
  dragged_seam,
  keyed_height,
  keyed_seam,
  rail_width_at,
  read_console_height,
  read_layout,
  read_rail_width,
  read_seam,
  read_split,
  read_ws_seam,
  spine_fill,
  shown_stage,
  store_seam,
} from './layouts';

afterEach(() => use_storage(memory_storage()));

const K = (k: string) => `quillmarn.vaviz.${k}`;

describe('stored preferences', () => {
  const reads: [string, Record<string, string>, () => unknown, unknown][] = [
    ['nothing stored: classic', {}, read_layout, 'classic'],
    ['a known layout', { [K('layout')]: 'ledger' }, read_layout, 'ledger'],
    ['an unknown layout', { [K('layout')]: 'Console' }, read_layout, 'classic'],
    ['split of console, nothing stored', {}, () => read_split('console'), 'side'],
    ['split of ledger, nothing stored', {}, () => read_split('ledger'), 'stacked'],
    ['a stored split wins', { [K('split')]: 'stacked' }, () => read_split('console'), 'stacked'],
    ['a bad split', { [K('split')]: 'Side' }, () => read_split('classic'), 'stacked'],
    ['seam 2000 is clamped', { [K('seam')]: '2000' }, read_seam, 1100],
    ['seam 100 is clamped', { [K('seam')]: '100' }, read_seam, 320],
    ['seam 0 is the default', { [K('seam')]: '0' }, read_seam, 560],
    ['seam that is no number', { [K('seam')]: 'wide' }, read_seam, 560],
    ['seam Infinity', { [K('seam')]: 'Infinity' }, read_seam, 560],
    ['ws seam 50 is clamped', { [K('wsSeam')]: '50' }, read_ws_seam, 320],
    ['ws seam default', {}, read_ws_seam, 380],
    ['rail 600 is replaced, not clamped', { [K('railw')]: '600' }, read_rail_width, 290],
    ['rail 520 is kept', { [K('railw')]: '520' }, read_rail_width, 520],
    ['rail 219 is replaced', { [K('railw')]: '219' }, read_rail_width, 290],
    ['console 600 is replaced', { [K('consoleH')]: '600' }, read_console_height, 190],
    ['console 90 is kept', { [K('consoleH')]: '90' }, read_console_height, 90],
    ['console empty text', { [K('consoleH')]: '' }, read_console_height, 190],
  ];
  it.each(reads)('%s', (_name, initial, read, value) => {
    use_storage(memory_storage(initial));
    expect(read()).toBe(value);
  });

  it('gives the defaults when storage cannot be read', () => {
    use_storage(broken_storage());
    expect([read_layout(), read_split('console'), read_seam(), read_rail_width(), read_console_height()]).toEqual([
      'classic',
      'side',
      560,
      290,
      190,
    ]);
    expect(() => store_seam(400)).not.toThrow();
  });

  it('stores the seam rounded', () => {
    const s = memory_storage();
    use_storage(s);
    store_seam(433.6);
    expect(s.getItem(K('seam'))).toBe('434');
  });
});

describe('resizing', () => {
  const seams: [number, string, boolean, number][] = [
    [1100, 'ArrowRight', false, 1100],
    [330, 'ArrowLeft', true, 320],
    [560, 'ArrowRight', true, 656],
    [560, 'ArrowLeft', false, 536],
  ];
  it.each(seams)('seam %d with %s (shift %s) → %d', (from, key, shift, to) => {
    expect(keyed_seam(from, key, shift)).toBe(to);
  });

  const heights: [number, string, boolean, number | null][] = [
    [320, 'ArrowUp', false, 344],
    [320, 'ArrowDown', true, 224],
    [500, 'ArrowUp', true, 520],
    [100, 'ArrowDown', false, 90],
    [200, 'Enter', false, null],
  ];
  it.each(heights)('height %d with %s (shift %s) → %s', (from, key, shift, to) => {
    expect(keyed_height(from, key, shift, 90, 520)).toBe(to);
  });

  it('drags up to make a panel taller and clamps every drag', () => {
    expect(dragged_height(320, -50, 140, 640)).toBe(370);
    expect(dragged_height(320, 400, 140, 640)).toBe(140);
    expect(dragged_seam(560, 900)).toBe(1100);
    expect(rail_width_at(100)).toBe(220);
    expect(rail_width_at(700)).toBe(520);
  });
});

describe('the lifecycle spine', () => {
  const fills: [string, string][] = [
    ['idle', '0%'],
    ['build', '14%'],
    ['borrow', '39%'],
    ['dispatch', '64%'],
    ['audit', '100%'],
  ];
  it.each(fills)('%s fills %s', (stage, fill) => expect(spine_fill(stage)).toBe(fill));

  it('shows dispatch for the whole of a run', () => {
    expect(shown_stage('build', true)).toBe('dispatch');
    expect(shown_stage('audit', false)).toBe('audit');
  });
});
