// Links in rendered Markdown: the web view never follows them; the system
// browser opens one only after the URL policy and the user's confirmation.
import { check_external_url, display_failure, native_confirm, native_message, open_external } from '../bridge';

/** The shell calls a link needs; the real ones by default, stand-ins in tests. */
export interface LinkShell {
  message: typeof native_message;
  confirm: typeof native_confirm;
  open: typeof open_external;
}

const SHELL: LinkShell = { message: native_message, confirm: native_confirm, open: open_external };

/** The parts of a click or auxiliary click that the handler reads. */
export interface LinkEvent {
  type: string;
  button: number;
  target: EventTarget | null;
  currentTarget: EventTarget | null;
  preventDefault(): void;
}

async function quietly(work: Promise<unknown>): Promise<void> {
  try {
    await work;
  } catch {
    // A message box that cannot be shown has nothing left to tell.
  }
}

/** Checks, asks and opens one link address. */
export async function follow_doc_link(href: string | null, shell: LinkShell = SHELL): Promise<void> {
  const check = check_external_url(href, null);
  if (!check.ok) {
    await quietly(shell.message(check.error, { kind: 'warning', title: 'Link not opened' }));
    return;
  }
  try {
    const host = new URL(check.href).host;
    const question = `Open a link to ${host}?\n\nThis link opens your web browser at:\n${check.href}`;
    const yes = await shell.confirm(question, { kind: 'warning', title: 'Open link', okLabel: 'Open link', cancelLabel: 'Cancel' });
    if (yes) await shell.open(check.href, null);
  } catch (e) {
    await quietly(
      shell.message(`The link could not be opened: ${display_failure(e)}`, { kind: 'error', title: 'Link not opened' }),
    );
  }
}

function anchor_of(event: LinkEvent): HTMLAnchorElement | null {
  const target = event.target as Element | null;
  const anchor = typeof target?.closest === 'function' ? target.closest('a') : null;
  const area = event.currentTarget as Node | null;
  if (anchor === null || area === null || !area.contains(anchor)) return null;
  return anchor;
}

/** The click and middle-click handler of a rendered Markdown area. */
export function open_doc_link(event: LinkEvent, shell: LinkShell = SHELL): Promise<void> {
  if (event.type === 'auxclick' && event.button !== 1) return Promise.resolve();
  const anchor = anchor_of(event);
  if (anchor === null) return Promise.resolve();
  event.preventDefault();
  return follow_doc_link(anchor.getAttribute('href'), shell);
}
