// The panes of the window in the order the user opened them. Every pane has a
// floor and scrolls inside itself below its content; when the window is short,
// the panes opened earlier give way first, so the one the user opened last
// keeps its room longest. A pane's give-way weight is its flex-shrink.
import { useEffect, useLayoutEffect, useState, useSyncExternalStore, type RefObject } from 'react';

/** The panes that take part, by the name they register under. */
export type PaneId = 'variables' | 'globals' | 'console' | 'report' | 'response' | 'code' | 'reqvars';

export interface PaneOrder {
  /** The open panes, the one opened first first. */
  open: readonly PaneId[];
}

export function opened(order: PaneOrder, id: PaneId): PaneOrder {
  return { open: [...order.open.filter((p) => p !== id), id] };
}

export function closed(order: PaneOrder, id: PaneId): PaneOrder {
  return order.open.includes(id) ? { open: order.open.filter((p) => p !== id) } : order;
}

/** Each pane opened later than a box's latest pane multiplies its weight by this much. */
const STEP = 64;

/**
 * The weight with which a box holding the given panes gives way: 1 when it holds the pane
 * opened last, then STEP, STEP², … for each pane opened after its latest; a box holding no
 * open pane (the request itself, say) was there before them all and gives way first.
 */
export function give_way(order: PaneOrder, ids: readonly PaneId[]): number {
  const latest = Math.max(...ids.map((id) => order.open.indexOf(id)));
  const later = latest < 0 ? order.open.length + 1 : order.open.length - 1 - latest;
  return STEP ** later;
}

let order: PaneOrder = { open: [] };
const listeners = new Set<() => void>();
const change = (next: PaneOrder) => {
  if (next === order) return;
  order = next;
  for (const l of listeners) l();
};
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
};

/** Marks the pane open or closed while `open` says so; the pane counts as opened when it became so. */
export function usePane(id: PaneId, open: boolean): void {
  useEffect(() => {
    if (!open) return;
    change(opened(order, id));
    return () => change(closed(order, id));
  }, [id, open]);
}

/** The give-way weight of a box holding these panes, kept current as panes open and close. */
export function useGiveWay(...ids: PaneId[]): number {
  return useSyncExternalStore(subscribe, () => give_way(order, ids));
}

/**
 * The floor of a pane whose content may be shorter than its usual floor: the usual floor, or
 * the content's own height when that is less, so a short pane is never drawn taller than it is.
 * `content` is the element inside the pane that holds everything it shows.
 */
export function useContentFloor(content: RefObject<HTMLElement | null>, floor: number): number {
  const [height, setHeight] = useState(floor);
  useLayoutEffect(() => {
    const el = content.current;
    if (el === null || typeof ResizeObserver === 'undefined') return;
    const measure = () => setHeight(Math.ceil(el.getBoundingClientRect().height));
    measure();
    const seen = new ResizeObserver(measure);
    seen.observe(el);
    return () => seen.disconnect();
  }, [content]);
  return Math.min(floor, height);
}

/**
 * The height a drawer at the foot of `pane`'s parent can take while the parent keeps `kept`
 * pixels above it for the rest; null until measured. A drawer sized by the user for a taller
 * window is drawn at most this tall, so it always fits the window it is in.
 */
export function useDrawerRoom(pane: HTMLElement | null, kept: number): number | null {
  const [room, setRoom] = useState<number | null>(null);
  useLayoutEffect(() => {
    const box = pane?.parentElement;
    if (!box || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      const s = getComputedStyle(box);
      setRoom(Math.floor(box.clientHeight - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom) - kept));
    };
    measure();
    const seen = new ResizeObserver(measure);
    seen.observe(box);
    return () => seen.disconnect();
  }, [pane, kept]);
  return room;
}
