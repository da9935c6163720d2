// The store's commands (src/commands/store_commands.cpp): the workspace file and the settings.
import { call_command } from '../call_command';
import { ArgsText, type Json } from '../native';

export interface RequestSettings {
  follow_redirects: boolean;
  verify_tls: boolean;
  timeout_ms: number | null;
  decompress: boolean;
}

export interface ProxySettings {
  mode: string;
  url: string | null;
  username: string | null;
  credential_id: string | null;
  field: string | null;
  bypass: string | null;
}

export const DEFAULT_REQUEST_SETTINGS: RequestSettings = Object.freeze({
  follow_redirects: true,
  verify_tls: true,
  timeout_ms: null,
  decompress: true,
});

export const DEFAULT_PROXY_SETTINGS: ProxySettings = Object.freeze({
  mode: 'system',
  url: null,
  username: null,
  credential_id: null,
  field: null,
  bypass: null,
});

export const store_load = <D = Json>() => call_command<D>('store_load');
/** Saves the whole document, given as its JSON text. */
export const store_save = (docText: string) => call_command<null>('store_save', new ArgsText(`{"doc":${docText}}`));
export const settings_load = <S = Json>() => call_command<S>('settings_load');
export const settings_save = (settings: unknown) => call_command<null>('settings_save', { settings });
