// A modal dialog holds the keyboard while it is open: the focus moves into it
// when it opens, Tab and Shift+Tab go round its own controls only, and when it
// closes the focus goes back to where it was before. Dialogs stack: only the
// topmost one holds the keyboard.
import { useLayoutEffect, useState, type RefObject } from 'react';
import { focus_element, focused_element, is_tab, tabbables } from './focusables';

const stack: RefObject<HTMLElement>[] = [];

function top_box(): HTMLElement | null {
  return stack[stack.length - 1]?.current ?? null;
}

/** The control a dialog starts on: one marked `data-initial-focus`, else the first of its body, else its first. */
function initial_target(box: HTMLElement): HTMLElement | null {
  const marked = box.querySelector<HTMLElement>('[data-initial-focus]');
  if (marked) return marked;
  const body = box.querySelector<HTMLElement>('.modal-body');
  return (body && tabbables(body)[0]) ?? tabbables(box)[0] ?? box;
}

function onTab(e: KeyboardEvent) {
  if (!is_tab(e) || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
  const box = top_box();
  if (!box) return;
  const stops = tabbables(box);
  const active = document.activeElement;
  if (stops.length === 0) {
    e.preventDefault();
    box.focus({ preventScroll: true });
    return;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  const inside = active instanceof HTMLElement && active !== box && box.contains(active);
  let to: HTMLElement | null = null;
  if (!inside) to = e.shiftKey ? last : first;
  else if (e.shiftKey && active === first) to = last;
  else if (!e.shiftKey && active === last) to = first;
  if (to === null) return;
  e.preventDefault();
  focus_element(to);
}

/**
 * Holds the keyboard inside `box` (the element with role dialog) from its first
 * paint until it goes; `active` false leaves the dialog out (a dialog drawn but not yet shown).
 */
export function useDialogFocus(box: RefObject<HTMLElement>, active = true): void {
  // Where the focus was as the dialog was first drawn: before a control of its own took it (autoFocus).
  const [before] = useState(focused_element);
  useLayoutEffect(() => {
    const el = box.current;
    if (!active || !el) return;
    // Opened from a dialog or menu that went in the same drawing (the palette's command), the
    // focus goes back to where that one gave it.
    const now = document.activeElement;
    const from = before?.isConnected ? before : now instanceof HTMLElement && now !== document.body && !el.contains(now) ? now : null;
    if (!el.hasAttribute('tabindex')) el.tabIndex = -1;
    if (stack.length === 0) document.addEventListener('keydown', onTab);
    stack.push(box);
    // A control that took the focus itself (autoFocus) keeps it.
    if (!el.contains(document.activeElement)) focus_element(initial_target(el));
    return () => {
      stack.splice(stack.indexOf(box), 1);
      if (stack.length === 0) document.removeEventListener('keydown', onTab);
      const now = document.activeElement;
      // The focus goes back only when it was still in the dialog or lost with it; a control
      // the user pressed meanwhile keeps it. A dialog under this one takes it otherwise.
      const lost = now === null || now === document.body || el.contains(now);
      if (!lost) return;
      const below = top_box();
      if (from && from.isConnected && (!below || below.contains(from))) focus_element(from);
      else if (below) focus_element(initial_target(below));
    };
  }, [active, box, before]);
}
