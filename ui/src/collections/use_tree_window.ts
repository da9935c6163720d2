// Which rows of a long list are drawn: those in and near the visible part of
// the scrolling box the list sits in (the rail), with spacers standing in for
// the rest so the box scrolls as if every row were there. Row heights are
// measured as rows are drawn; a row not drawn yet counts as tall as the last
// drawn row of its kind.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Lists up to this many rows are drawn whole. */
export const TREE_WINDOW_ROWS = 300;
/** Pixels drawn beyond the visible part, above and below. */
const OVERSCAN_PX = 600;
const FIRST_GUESS_PX = 26;

export interface TreeWindow {
  first: number;
  end: number;
  /** Heights of the spacers before and after the drawn rows. */
  before: number;
  after: number;
}

interface Row {
  key: string;
  kind: string;
}

function scroller_of(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

/**
 * The rows to draw; `list` is the element whose children are the spacers and the drawn rows.
 * `reveal` names a row the keyboard moves to: when it is not drawn, the box scrolls to it.
 */
export function useTreeWindow(rows: readonly Row[], list: RefObject<HTMLElement>, windowed: boolean, reveal: string | null = null): TreeWindow {
  const heights = useRef(new Map<string, number>());
  const kindHeights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: 1200 });
  const [, setMeasured] = useState(0);
  const drawn = useRef({ first: 0, end: 0 });

  const height_of = (r: Row) => heights.current.get(r.key) ?? kindHeights.current.get(r.kind) ?? FIRST_GUESS_PX;

  let first = 0;
  let end = rows.length;
  let before = 0;
  let after = 0;
  if (windowed) {
    const from = view.top - OVERSCAN_PX;
    const to = view.top + view.height + OVERSCAN_PX;
    let y = 0;
    first = rows.length;
    end = rows.length;
    for (let i = 0; i < rows.length; i++) {
      const h = height_of(rows[i]);
      if (first === rows.length && y + h > from) {
        first = i;
        before = y;
      }
      if (y >= to) {
        end = i;
        break;
      }
      y += h;
    }
    if (first === rows.length) before = y;
    for (let i = end; i < rows.length; i++) after += height_of(rows[i]);
  }
  drawn.current = { first, end };

  // Follows the scrolling box: its position over the list and its height.
  useLayoutEffect(() => {
    const el = list.current;
    if (!windowed || !el) return;
    const box = scroller_of(el);
    if (!box) return;
    const take = () => {
      const top = box.getBoundingClientRect().top - el.getBoundingClientRect().top;
      const height = box.clientHeight;
      setView((v) => (Math.abs(v.top - top) < OVERSCAN_PX / 4 && v.height === height ? v : { top, height }));
    };
    take();
    box.addEventListener('scroll', take, { passive: true });
    const observer = new ResizeObserver(take);
    observer.observe(box);
    return () => {
      box.removeEventListener('scroll', take);
      observer.disconnect();
    };
  }, [windowed, list]);

  // A row the keyboard went to far from view: the box scrolls to where it stands, which draws it.
  useLayoutEffect(() => {
    const el = list.current;
    if (!windowed || !el || reveal === null) return;
    const at = rows.findIndex((r) => r.key === reveal);
    const { first: f, end: e } = drawn.current;
    if (at < 0 || (at >= f && at < e)) return;
    const box = scroller_of(el);
    if (!box) return;
    let y = 0;
    for (let i = 0; i < at; i++) y += height_of(rows[i]);
    box.scrollTop += el.getBoundingClientRect().top + y - box.getBoundingClientRect().top - box.clientHeight / 2;
  }, [reveal, windowed, rows, list]);

  // Measures the drawn rows; a height that differs from the guess draws the window again.
  useLayoutEffect(() => {
    const el = list.current;
    if (!windowed || !el) return;
    const { first: f, end: e } = drawn.current;
    let changed = false;
    for (let i = f; i < e; i++) {
      const node = el.children[1 + i - f] as HTMLElement | undefined;
      if (!node) break;
      const h = node.offsetHeight;
      if (h === 0) continue;
      const r = rows[i];
      if (height_of(r) !== h) changed = true;
      heights.current.set(r.key, h);
      kindHeights.current.set(r.kind, h);
    }
    if (changed) setMeasured((n) => n + 1);
  });

  return { first, end, before, after };
}
