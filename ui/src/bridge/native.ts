// The one place that touches the shell's bridge object. Every other module
// goes through the functions exported here.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  op(name: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __PLORVEX__?: NativeBridge;
  }
}

function bridge(): NativeBridge {
  const b = typeof window === 'undefined' ? undefined : window.__PLORVEX__;
  if (!b) throw new Error('not running inside the Plorvex API shell');
  return b;
}

export function in_desktop_shell(): boolean {
  return typeof window !== 'undefined' && window.__PLORVEX__ !== undefined;
}

export async function call_command<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(name, args)) as T;
}

export interface NativeEvent<P = unknown> {
  event: string;
  payload: P;
}

export type Unlisten = () => Promise<void>;

export async function listen_event<P = unknown>(name: string, handler: (e: NativeEvent<P>) => void): Promise<Unlisten> {
  const id = (await bridge().op('event.listen', { event: name, handler })) as number;
  return async () => {
    await bridge().op('event.unlisten', { event: name, id });
  };
}

export async function app_version(): Promise<string> {
  return (await bridge().op('app.version')) as string;
}
