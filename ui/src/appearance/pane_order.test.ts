import { describe, expect, it } from 'vitest';
import { closed, give_way, opened, type PaneId, type PaneOrder } from './pane_order';

const after = (...ids: PaneId[]): PaneOrder => ids.reduce<PaneOrder>((o, id) => opened(o, id), { open: [] });

describe('which pane gives way first', () => {
  it.each([
    ['the pane opened last keeps its room', after('console', 'variables', 'response'), ['response'], 1],
    ['one opened before it gives way 64 times as readily', after('console', 'variables', 'response'), ['variables'], 64],
    ['the first of three gives way most', after('console', 'variables', 'response'), ['console'], 64 * 64],
    ['a box weighs as its latest pane', after('code', 'console', 'response'), ['code', 'response'], 1],
    ['a box with no open pane was there before them all', after('console', 'response'), ['code', 'reqvars'], 64 ** 3],
    ['nothing open: every box alike', after(), ['console'], 64],
  ])('%s', (_, order, ids, weight) => expect(give_way(order, ids as PaneId[])).toBe(weight));

  it('counts a pane opened again as opened last, and forgets a closed one', () => {
    const again = opened(after('console', 'globals'), 'console');
    expect(again.open).toEqual(['globals', 'console']);
    expect(give_way(again, ['globals'])).toBe(64);
    const gone = closed(again, 'console');
    expect([gone.open, give_way(gone, ['globals'])]).toEqual([['globals'], 1]);
    expect(closed(gone, 'code')).toBe(gone);
  });
});
