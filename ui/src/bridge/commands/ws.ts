// The WebSocket commands (src/commands/ws_commands.cpp) and the records of the `vaviz-ws` event.
import { call_command } from '../call_command';
import type { Json } from '../native';
import type { ProxySettings } from './store';

/** The name of the event that reports every open, message, close and error of a connection. */
export const WS_EVENT = 'vaviz-ws';

/** One connection as the page asks for it; vault-held values travel only as references. */
export interface WsSpec {
  id: string;
  url: string;
  headers?: [string, string][];
  subprotocols?: string[];
  auth?: Json | null;
  secret_vars?: Json[];
  oauth2?: Json | null;
  proxy?: ProxySettings | null;
  guard_private_hosts?: boolean;
  connect_timeout_ms?: number | null;
}

/** The payload of `vaviz-ws`. */
export interface WsEvent {
  id: string;
  kind: 'open' | 'message' | 'close' | 'error';
  /** message: its text; close: the peer's reason; error: the failure; open: the accepted subprotocol. */
  text: string;
  binary: boolean;
  /** message: its length in bytes (UTF-8 for text). */
  bytes: number;
  /** close: the peer's status code; open: the handshake's HTTP status. */
  code: number | null;
}

export const vaviz_ws_connect = (request: WsSpec) => call_command<null>('vaviz_ws_connect', { request });
export const vaviz_ws_send = (id: string, text: string) => call_command<null>('vaviz_ws_send', { id, text });
export const vaviz_ws_close = (id: string) => call_command<null>('vaviz_ws_close', { id });
export const vaviz_ws_status = (id: string) => call_command<boolean>('vaviz_ws_status', { id });
