// The elements inside a box that Tab reaches, in document order.

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');

/** Whether `el` takes part in layout (hidden elements and closed `<details>` contents are skipped by Tab). */
function shown(el: HTMLElement): boolean {
  return el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
}

/** The elements of `box` that Tab stops at. */
export function tabbables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(TABBABLE)].filter((el) => el.tabIndex >= 0 && !el.hasAttribute('disabled') && shown(el));
}

/**
 * Moves the keyboard focus to `el`, scrolling the boxes that hold it no more than showing
 * it needs (`reveal` false: not at all, for an element not yet in its place).
 */
export function focus_element(el: HTMLElement | null | undefined, reveal = true): boolean {
  if (!el || !el.isConnected) return false;
  el.focus({ preventScroll: true });
  if (reveal) el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  return document.activeElement === el;
}

/** Whether a key event is Tab, with or without Shift (GTK names Shift+Tab ISO_Left_Tab, which some views report apart). */
export function is_tab(e: { key: string; code?: string; keyCode?: number }): boolean {
  return e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
}

/** The element that has the focus, or null (none, the page's body, or no document: drawn to markup). */
export function focused_element(): HTMLElement | null {
  if (typeof document === 'undefined') return null;
  const el = document.activeElement;
  return el instanceof HTMLElement && el !== document.body ? el : null;
}
