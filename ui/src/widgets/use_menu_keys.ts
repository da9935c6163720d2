// A menu that the keyboard works: when it opens the focus moves onto its first
// item; Up and Down move (round the ends), Home and End go to the ends; Escape
// closes it and Tab closes it too, and the focus goes back to the control
// that opened it (from which Tab then goes on). Enter and Space act on the item
// in focus, as on any button.
import { useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from 'react';
import { focus_element, focused_element, is_tab } from './focusables';

const ITEM = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';

/** The items of `menu` itself (not those of a submenu inside it) that can take the focus. */
export function menu_items(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>(ITEM)].filter(
    (el) => el.closest('[role="menu"]') === menu && !el.hasAttribute('disabled') && el.getAttribute('aria-disabled') !== 'true',
  );
}

/** Where a menu key moves from item `current` (-1: none) among `count` items; null for a key that moves nothing. */
export function menu_step(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return current < 0 ? 0 : (current + 1) % count;
    case 'ArrowUp':
      return current < 0 ? count - 1 : (current - 1 + count) % count;
    case 'Home':
    case 'PageUp':
      return 0;
    case 'End':
    case 'PageDown':
      return count - 1;
    default:
      return null;
  }
}

/** Moves the focus among the items of `menu` for `key`; whether the key was one that moves. */
export function move_in_menu(menu: HTMLElement, key: string): boolean {
  const items = menu_items(menu);
  const at = items.indexOf(document.activeElement as HTMLElement);
  const to = menu_step(key, at, items.length);
  if (to === null) return false;
  focus_element(items[to]);
  return true;
}

/** Whether a key event belongs to `menu` itself, not to a submenu or a field inside it. */
function own_key(menu: HTMLElement, target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[role="menu"]') === menu;
}

/**
 * The keys of the menu drawn in `menu` and the focus around it: from its first
 * paint the focus is on the item `initial` picks (the first item when it picks
 * none); once the menu goes, the focus returns where it was when it opened,
 * unless the user put it somewhere else meanwhile. Hand the answer to the menu element's `onKeyDown`.
 */
export function useMenuKeys(
  menu: RefObject<HTMLElement>,
  onClose: () => void,
  initial?: (items: HTMLElement[]) => HTMLElement | undefined,
): (e: ReactKeyboardEvent) => void {
  // What had the focus as the menu was first drawn.
  const [openedFrom] = useState(focused_element);
  const opener = useRef<HTMLElement | null>(openedFrom);
  const pick = useRef(initial);
  pick.current = initial;

  useLayoutEffect(() => {
    const box = menu.current;
    if (!box) return;
    const items = menu_items(box);
    // The menu is placed after its first paint: the item is focused where it stands, scrolling nothing.
    focus_element(pick.current?.(items) ?? items[0], false);
    return () => {
      const now = document.activeElement;
      const lost = now === null || now === document.body || box.contains(now);
      if (lost && opener.current?.isConnected) focus_element(opener.current);
    };
  }, [menu]);

  return (e: ReactKeyboardEvent) => {
    const box = menu.current;
    if (!box) return;
    if (e.key === 'Escape' || is_tab(e)) {
      // Tab goes on from the control that opened the menu: the focus is back there before Tab moves it.
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
      }
      if (opener.current?.isConnected) focus_element(opener.current);
      onClose();
      return;
    }
    if (!own_key(box, e.target)) return;
    if (move_in_menu(box, e.key)) e.preventDefault();
  };
}

/** A menu button opens its menu with Down as well as with Enter and Space (which click it). */
export function menuButtonKeys(open: (button: HTMLElement) => void): (e: ReactKeyboardEvent<HTMLElement>) => void {
  return (e) => {
    if (e.key !== 'ArrowDown' || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    open(e.currentTarget);
  };
}
