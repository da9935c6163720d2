import { describe, expect, it } from 'vitest';
import { tree_items } from '../collections/tree_focus';
import type { Collection } from '../workspace/document';
import { new_request } from '../workspace/document';
import { primary_key } from './keys';
import { tree_step, type TreeItem } from './roving_tree';
import { menu_step } from './use_menu_keys';

describe('menu keys', () => {
  it.each([
    ['ArrowDown', -1, 0],
    ['ArrowDown', 0, 1],
    ['ArrowDown', 3, 0],
    ['ArrowUp', -1, 3],
    ['ArrowUp', 0, 3],
    ['ArrowUp', 2, 1],
    ['Home', 2, 0],
    ['End', 0, 3],
    ['a', 1, null],
  ] as const)('%s from item %i of four goes to %s', (key, at, to) => {
    expect(menu_step(key, at, 4)).toBe(to);
  });

  it('moves nothing in an empty menu', () => expect(menu_step('ArrowDown', -1, 0)).toBeNull());
});

describe('tree keys', () => {
  // c1 (open) > r1, f1 (open) > r2, f2 (closed); c2 (closed)
  const items: TreeItem[] = [
    { key: 'c1', parent: null, expandable: true, expanded: true },
    { key: 'r1', parent: 'c1', expandable: false, expanded: false },
    { key: 'f1', parent: 'c1', expandable: true, expanded: true },
    { key: 'r2', parent: 'f1', expandable: false, expanded: false },
    { key: 'f2', parent: 'f1', expandable: true, expanded: false },
    { key: 'c2', parent: null, expandable: true, expanded: false },
  ];
  it.each([
    ['r1', 'ArrowDown', { focus: 'f1' }],
    ['c2', 'ArrowDown', null],
    ['c1', 'ArrowUp', null],
    ['f1', 'ArrowUp', { focus: 'r1' }],
    ['r2', 'Home', { focus: 'c1' }],
    ['r1', 'End', { focus: 'c2' }],
    ['f2', 'ArrowRight', { expand: 'f2' }],
    ['f1', 'ArrowRight', { focus: 'r2' }],
    ['r1', 'ArrowRight', null],
    ['f1', 'ArrowLeft', { collapse: 'f1' }],
    ['f2', 'ArrowLeft', { focus: 'f1' }],
    ['r2', 'ArrowLeft', { focus: 'f1' }],
    ['c2', 'ArrowLeft', null],
    ['c1', 'ArrowLeft', { collapse: 'c1' }],
    ['r1', 'Enter', null],
  ] as const)('on %s, %s does %j', (at, key, move) => {
    expect(tree_step(items, at, key)).toEqual(move);
  });

  it('an open row without rows of its own goes nowhere on Right', () => {
    expect(tree_step([{ key: 'c', parent: null, expandable: true, expanded: true }, { key: 'd', parent: null, expandable: true, expanded: true }], 'c', 'ArrowRight')).toBeNull();
  });
});

describe("the sidebar tree's rows for the keyboard", () => {
  const req = (id: string) => ({ ...new_request(), id });
  const c: Collection = {
    id: 'c',
    name: 'C',
    requests: [req('a')],
    folders: [{ id: 'f', name: 'F', requests: [req('b')], folders: [{ id: 'g', name: 'G', requests: [req('d')], folders: [] }] }],
  };
  const keys = (folded: string[]) => tree_items([c, { ...c, id: 'e', requests: [], folders: [] }], (id) => folded.includes(id)).map((it) => `${it.key}<${it.parent ?? ''}`);

  it('walks heads, requests and folders in drawing order', () => {
    expect(keys([])).toEqual(['c:c<', 'r:c:a<c:c', 'f:c:f<c:c', 'r:c:b<f:c:f', 'f:c:g<f:c:f', 'r:c:d<f:c:g', 'c:e<']);
  });

  it('leaves out what a folded folder or collection holds', () => {
    expect(keys(['f'])).toEqual(['c:c<', 'r:c:a<c:c', 'f:c:f<c:c', 'c:e<']);
    expect(keys(['c'])).toEqual(['c:c<', 'c:e<']);
  });
});

describe('key names', () => {
  it.each([
    ['Linux x86_64', 'Ctrl'],
    ['MacIntel', 'Cmd'],
    ['', 'Ctrl'],
  ])('on %j shortcuts hold %s', (platform, name) => expect(primary_key(platform)).toBe(name));
});
