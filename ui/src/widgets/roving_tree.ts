// A tree that the keyboard walks, as the WAI-ARIA tree pattern has it: the tree is
// one stop of the Tab order (its rows carry a roving tabindex: the row last in
// focus takes Tab, the others -1); Up and Down go to the row above and below,
// Home and End to the first and last; Right opens a closed row and goes into an
// open one, Left closes an open row and goes out to the parent of any other.
import { useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { focus_element } from './focusables';

/** A row of the tree as drawn, in drawing order. */
export interface TreeItem {
  key: string;
  /** The row it sits in, or null at the top. */
  parent: string | null;
  /** It holds rows it can show or hide. */
  expandable: boolean;
  expanded: boolean;
}

export type TreeMove = { focus: string } | { expand: string } | { collapse: string } | null;

/** What a key does on row `at`; null for a key the tree does not take. */
export function tree_step(items: readonly TreeItem[], at: string, key: string): TreeMove {
  const i = items.findIndex((it) => it.key === at);
  if (i < 0 || items.length === 0) return items.length > 0 && (key === 'ArrowDown' || key === 'Home') ? { focus: items[0].key } : null;
  const item = items[i];
  switch (key) {
    case 'ArrowDown':
      return i + 1 < items.length ? { focus: items[i + 1].key } : null;
    case 'ArrowUp':
      return i > 0 ? { focus: items[i - 1].key } : null;
    case 'Home':
      return { focus: items[0].key };
    case 'End':
      return { focus: items[items.length - 1].key };
    case 'ArrowRight':
      if (!item.expandable) return null;
      if (!item.expanded) return { expand: item.key };
      return items[i + 1]?.parent === item.key ? { focus: items[i + 1].key } : null;
    case 'ArrowLeft':
      if (item.expandable && item.expanded) return { collapse: item.key };
      return item.parent !== null ? { focus: item.parent } : null;
    default:
      return null;
  }
}

export interface RovingTree {
  /** The row that takes Tab. */
  stop: string | null;
  /** What a row puts on its element: its tabindex, its key, its focus report and the ref that focuses it when asked. */
  rowProps: (key: string) => {
    tabIndex: number;
    'data-tree-key': string;
    onFocus: (e: React.FocusEvent) => void;
    ref: (el: HTMLElement | null) => void;
  };
  /** The row the focus is being moved to and not yet drawn (a long list draws only the rows near view). */
  pending: string | null;
  /** For the tree's element: the keys that walk it. */
  onKeyDown: (e: ReactKeyboardEvent) => void;
}

/**
 * The roving focus over `items`; `preferred` takes Tab before any row was in focus (the row of
 * the request on screen); `expand(key, open)` shows or hides a row's rows.
 */
export function useRovingTree(items: readonly TreeItem[], preferred: string | null, expand: (key: string, open: boolean) => void): RovingTree {
  const [current, setCurrent] = useState<string | null>(null);
  const [pending, setPending] = useState<string | null>(null);
  const nodes = useRef(new Map<string, HTMLElement>());
  const has = (key: string | null) => key !== null && items.some((it) => it.key === key);
  const stop = has(current) ? current : has(preferred) ? preferred : (items[0]?.key ?? null);

  const moveTo = (key: string) => {
    setCurrent(key);
    const el = nodes.current.get(key);
    if (el?.isConnected) focus_element(el);
    else setPending(key);
  };

  // A row that goes while it holds the focus (deleted, or folded away) hands it to the row now in
  // its place; the focus is then nowhere (a removed element takes it along).
  const before = useRef<{ items: readonly TreeItem[]; current: string | null }>({ items, current });
  useLayoutEffect(() => {
    const was = before.current;
    before.current = { items, current };
    if (was.current === null || has(was.current) || items.length === 0) return;
    const now = document.activeElement;
    if (now !== null && now !== document.body) {
      setCurrent(null);
      return;
    }
    const at = Math.max(0, was.items.findIndex((it) => it.key === was.current));
    moveTo(items[Math.min(at, items.length - 1)].key);
  });

  return {
    stop,
    pending,
    rowProps: (key) => ({
      tabIndex: key === stop ? 0 : -1,
      'data-tree-key': key,
      onFocus: (e) => {
        if (e.target === e.currentTarget) setCurrent(key);
      },
      ref: (el) => {
        if (el === null) {
          if (nodes.current.get(key)?.isConnected === false) nodes.current.delete(key);
          return;
        }
        nodes.current.set(key, el);
        if (pending === key) {
          setPending(null);
          focus_element(el);
        }
      },
    }),
    onKeyDown: (e) => {
      if (!(e.target instanceof HTMLElement) || !e.target.hasAttribute('data-tree-key')) return;
      if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const move = tree_step(items, e.target.getAttribute('data-tree-key') ?? '', e.key);
      if (move === null) return;
      e.preventDefault();
      if ('focus' in move) moveTo(move.focus);
      else if ('expand' in move) expand(move.expand, true);
      else expand(move.collapse, false);
    },
  };
}

/** What a row's own keys do: Enter acts, F2 renames, Delete removes, Shift+F10 and the Menu key open its menu. */
export interface RowKeyActions {
  act: () => void;
  rename?: () => void;
  remove?: () => void;
  menu: (row: HTMLElement) => void;
}

/** The row's own keys (not those of a field or button inside it), for its `onKeyDown`. */
export function rowKeys(actions: RowKeyActions): (e: ReactKeyboardEvent<HTMLElement>) => void {
  return (e) => {
    if (e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
    const menuKey = e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10');
    let run: (() => void) | undefined;
    if (menuKey) run = () => actions.menu(e.currentTarget);
    else if (e.shiftKey) return;
    else if (e.key === 'Enter') run = actions.act;
    else if (e.key === 'F2') run = actions.rename;
    else if (e.key === 'Delete') run = actions.remove;
    if (!run) return;
    e.preventDefault();
    e.stopPropagation();
    run();
  };
}
