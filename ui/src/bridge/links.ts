// Links into the web portal and the only road to the system browser.
import { native_op } from './native';
import { check_external_url } from './url_check';

/** The web portal address used when the settings name none. */
export const DEFAULT_PORTAL_BASE = 'https://quillmarn.example.com';

export function portal_link(base: string, path?: string): string {
  const root = base.replace(/\/+$/, '') + '/app';
  if (path === undefined || path === '') return root;
  return root + (path.startsWith('/') ? path : '/' + path);
}

/** Opens an address in the system browser when the URL policy allows it; throws its refusal text. */
export async function open_external(address: unknown, expected_origin: string | null): Promise<void> {
  const check = check_external_url(address, expected_origin);
  if (!check.ok) throw new Error(check.error);
  await native_op('opener.openUrl', { url: check.href });
}

export interface MessageOptions {
  title?: string;
  kind?: string;
  okLabel?: string;
  cancelLabel?: string;
  buttons?: string[];
}

function message_options(options: string | MessageOptions | undefined): MessageOptions {
  if (typeof options === 'string') return { title: options };
  return options ?? {};
}

export async function native_message(text: string, options?: string | MessageOptions): Promise<unknown> {
  const o = message_options(options);
  const buttons = o.buttons ?? (o.okLabel !== undefined ? [o.okLabel] : undefined);
  return native_op('dialog.message', { message: text, title: o.title, kind: o.kind, buttons });
}

export async function native_confirm(text: string, options?: string | MessageOptions): Promise<boolean> {
  const o = message_options(options);
  const custom = o.okLabel !== undefined || o.cancelLabel !== undefined;
  const ok = custom ? (o.okLabel ?? 'Yes') : 'Yes';
  const cancel = custom ? (o.cancelLabel ?? 'No') : 'No';
  const answer = await native_op('dialog.message', { message: text, title: o.title, kind: o.kind, buttons: [ok, cancel] });
  return answer === ok;
}
