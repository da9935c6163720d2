// The one place that touches the shell's bridge object. Every other module of
// the page goes through the functions of this folder.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** The same with the arguments already written as the JSON text of an object. */
  invokeText(command: string, argsText: string): Promise<unknown>;
  op(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __PLORVEX__?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = typeof window === 'undefined' ? undefined : window.__PLORVEX__;
  if (!b) throw 'not running inside the Plorvex API shell';
  return b;
}

/** True when the page runs inside the desktop shell (its bridge object is present). */
export function in_desktop_shell(): boolean {
  return typeof window !== 'undefined' && window.__PLORVEX__ != null;
}

/**
 * A command's arguments already written as the JSON text of an object: the
 * text is sent as it is, never parsed and written again on the page.
 */
export class ArgsText {
  constructor(readonly text: string) {}
}

/** Sends one command; rejects with the failure value exactly as the shell gave it. */
export async function native_invoke(name: string, args: Record<string, unknown> | ArgsText): Promise<unknown> {
  if (args instanceof ArgsText) return bridge().invokeText(name, args.text);
  return bridge().invoke(name, args);
}

/** Runs one shell operation (dialogs, files, opener, version, events). */
export async function native_op(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return bridge().op(name, args);
}

export interface NativeEvent<P = unknown> {
  event: string;
  id: number;
  payload: P;
}

export type Unlisten = () => Promise<void>;

/**
 * Subscribes to a native event. Resolves to a function that ends the
 * subscription: the local handler stops first, then the shell is told.
 */
export async function listen_event<P = unknown>(name: string, handler: (e: NativeEvent<P>) => void): Promise<Unlisten> {
  let active = true;
  const local = (e: NativeEvent<P>) => {
    if (active) handler(e);
  };
  const id = await native_op('event.listen', { event: name, handler: local });
  return async () => {
    active = false;
    await native_op('event.unlisten', { event: name, id });
  };
}

/**
 * Subscribes for a component's lifetime: returns a function that ends the
 * subscription now or, when it has not been confirmed yet, as soon as it is.
 */
export function listen_while<P = unknown>(name: string, handler: (e: NativeEvent<P>) => void): () => void {
  if (!in_desktop_shell()) return () => {};
  const pending = listen_event<P>(name, handler);
  pending.catch(() => {});
  return () => {
    pending.then((end) => end()).catch(() => {});
  };
}

export async function app_version(): Promise<string> {
  return String(await native_op('app.version'));
}

/** Ends the application (after the page agreed to a quit or a window close). */
export async function quit_app(): Promise<void> {
  await native_op('app.quit');
}

/** Sent when the user quits or closes the window while the page listens: the page then decides. */
export const QUIT_REQUESTED_EVENT = 'quit-requested';

/** Sent by the window's menu item and accelerator (Ctrl+K) for the command palette. */
export const OPEN_PALETTE_EVENT = 'open-palette';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export function open_file_dialog(filter?: FileFilter): Promise<unknown> {
  return native_op('dialog.open', { multiple: false, directory: false, filters: filter ? [filter] : [] });
}

export function open_folder_dialog(title: string): Promise<unknown> {
  return native_op('dialog.open', { multiple: false, directory: true, recursive: true, title });
}

export function save_dialog(defaultPath: string, filters: FileFilter[] = []): Promise<unknown> {
  return native_op('dialog.save', { defaultPath, filters });
}

export async function read_text_file(path: string): Promise<string> {
  return String(await native_op('fs.readTextFile', { path }));
}

export async function write_text_file(path: string, contents: string): Promise<void> {
  await native_op('fs.writeTextFile', { path, contents });
}

export async function write_bytes_file(path: string, base64: string): Promise<void> {
  await native_op('fs.writeFile', { path, base64 });
}

export async function make_folder(path: string): Promise<void> {
  await native_op('fs.mkdir', { path, recursive: true });
}
