// How dialogs and pop-overs are dismissed. Escape closes the topmost open
// one, and only that one: every open one registers here, the latest
// registered being the topmost. A pop-over also closes on a press outside it.
import { useEffect, useRef, type RefObject } from 'react';

const open: { current: () => void }[] = [];

function onKey(e: KeyboardEvent) {
  // A field or menu that handled the key itself (a rename, the palette's search) has the last word.
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  const top = open[open.length - 1];
  if (top === undefined) return;
  e.preventDefault();
  top.current();
}

/** Calls `onEscape` when Escape is pressed while this is the topmost registered dialog; `active` false leaves it out. */
export function useEscape(onEscape: () => void, active = true): void {
  const handler = useRef(onEscape);
  handler.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const entry = { current: () => handler.current() };
    if (open.length === 0) window.addEventListener('keydown', onKey);
    open.push(entry);
    return () => {
      open.splice(open.indexOf(entry), 1);
      if (open.length === 0) window.removeEventListener('keydown', onKey);
    };
  }, [active]);
}

/** Calls `onOutside` on a mouse press anywhere outside `box` while `active`. */
export function usePressOutside(box: RefObject<HTMLElement>, onOutside: () => void, active = true): void {
  const handler = useRef(onOutside);
  handler.current = onOutside;
  useEffect(() => {
    if (!active) return;
    const press = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && !box.current.contains(e.target)) handler.current();
    };
    document.addEventListener('mousedown', press);
    return () => document.removeEventListener('mousedown', press);
  }, [active, box]);
}
