// The command client: every command call of the page passes through
// call_command, which tells the root app about expired sessions and required
// step-up before the caller sees the failure.
import { is_session_expired, is_step_up_required, session_expired_message } from './failures';
import { native_invoke, type Json } from './native';

type SessionListener = (message: string) => void;
type StepUpListener = () => void;

const session_listeners = new Set<SessionListener>();
const step_up_listeners = new Set<StepUpListener>();

export function on_session_expired(listener: SessionListener): () => void {
  session_listeners.add(listener);
  return () => {
    session_listeners.delete(listener);
  };
}

export function on_step_up_required(listener: StepUpListener): () => void {
  step_up_listeners.add(listener);
  return () => {
    step_up_listeners.delete(listener);
  };
}

function notify<A extends unknown[]>(listeners: Set<(...a: A) => void>, ...args: A): void {
  for (const listener of Array.from(listeners)) {
    try {
      listener(...args);
    } catch {
      // A listener's own fault must not stop the others or replace the failure.
    }
  }
}

/** Tells the listeners what a failure means; the failure itself is left to the caller. */
export function classify_failure(e: unknown): void {
  if (is_session_expired(e)) notify(session_listeners, session_expired_message(e));
  else if (is_step_up_required(e)) notify(step_up_listeners);
}

export async function call_command<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await native_invoke(name, args)) as T;
  } catch (e) {
    classify_failure(e);
    throw e;
  }
}

// ---- records the page reads ----

export interface VavizStatus {
  name: string;
  version: string;
  enabled: boolean;
  signed_in_as: string | null;
  api_base: string;
  api_base_locked: boolean;
}

export interface ApiHealth {
  base: string;
  reachable: boolean;
}

export interface LoginResult {
  status: string;
  email: string | null;
  mfa_token: string | null;
  mfa_methods: Json;
}

export interface SsoProvider {
  id: string;
  slug: string | null;
  display_name: string | null;
  protocol: string | null;
}

export interface SsoDiscovery {
  org_slug: string | null;
  providers: SsoProvider[];
}

export interface SsoOutcome {
  status: string;
  email?: string | null;
  code?: string | null;
}

export interface StepUpFactors {
  totp: boolean;
}

export interface StepUpOutcome {
  status: string;
  hint: string | null;
}

export interface StepUpBrowserOutcome {
  status: string;
  code: string | null;
}

export interface Borrowable {
  id: string;
  name: string;
  credential_type: string;
  vault_name: string;
  fields: string[];
}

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

export const SSO_RESULT_EVENT = 'sso-result';
export const STEPUP_RESULT_EVENT = 'stepup-result';
/** How long the page waits for a browser step-up before giving up. */
export const BROWSER_STEP_UP_WAIT_MS = 300_000;

// ---- one function per command ----

export const vaviz_status = () => call_command<VavizStatus>('vaviz_status');
export const vaviz_login = (email: string, password: string) => call_command<LoginResult>('vaviz_login', { email, password });
export const vaviz_login_mfa = (mfaToken: string, code: string) =>
  call_command<LoginResult>('vaviz_login_mfa', { mfaToken, code });
export const vaviz_sso_discover = (email: string) => call_command<SsoDiscovery>('vaviz_sso_discover', { email });
export const vaviz_signup_mode = () => call_command<string | null>('vaviz_signup_mode');
export const vaviz_sso_start = (provider: string) => call_command<string>('vaviz_sso_start', { provider });
export const vaviz_sso_cancel = () => call_command<null>('vaviz_sso_cancel');
export const vaviz_logout = () => call_command<null>('vaviz_logout');
export const vaviz_step_up_state = () => call_command<boolean | null>('vaviz_step_up_state');
export const vaviz_step_up_factors = () => call_command<StepUpFactors>('vaviz_step_up_factors');
export const vaviz_step_up_totp = (code: string) => call_command<StepUpOutcome>('vaviz_step_up_totp', { code });
export const vaviz_step_up_browser_start = () => call_command<string>('vaviz_step_up_browser_start');
export const vaviz_step_up_browser_cancel = () => call_command<null>('vaviz_step_up_browser_cancel');
export const vaviz_user_theme = () => call_command<string | null>('vaviz_user_theme');
export const vaviz_api_health = () => call_command<ApiHealth>('vaviz_api_health');
export const vaviz_set_api_base = (base: string) => call_command<string>('vaviz_set_api_base', { base });
export const vaviz_list_borrowable = () => call_command<Borrowable[]>('vaviz_list_borrowable');
export const vaviz_list_vaults = () => call_command<Json[]>('vaviz_list_vaults');
export const vaviz_create_credential = (vaultId: string, name: string, value: string) =>
  call_command<string>('vaviz_create_credential', { vaultId, name, value, credentialType: null });
export const vaviz_oauth_authorize = (spec: Json) => call_command<Json>('vaviz_oauth_authorize', { spec });
export const vaviz_oauth_token = (spec: Json) => call_command<Json>('vaviz_oauth_token', { spec });
export const vaviz_send = (request: Json) => call_command<Json>('vaviz_send', { request });
export const vaviz_run_script = (phase: string, script: string, context: Json) =>
  call_command<Json>('vaviz_run_script', { phase, script, context });
export const vaviz_mock_start = (port: number, routes: Json) => call_command<Json>('vaviz_mock_start', { port, routes });
export const vaviz_mock_stop = () => call_command<null>('vaviz_mock_stop');
export const vaviz_mock_status = () => call_command<Json>('vaviz_mock_status');
export const vaviz_webhook_start = (port: number, triggers: Json) =>
  call_command<Json>('vaviz_webhook_start', { port, triggers });
export const vaviz_webhook_stop = () => call_command<null>('vaviz_webhook_stop');
export const vaviz_webhook_status = () => call_command<Json>('vaviz_webhook_status');
export const vaviz_sync_pull = () => call_command<Json[]>('vaviz_sync_pull');
export const vaviz_sync_push = (
  clientId: string,
  kind: string,
  name: string,
  folder: string | null,
  doc: Json,
  baseVersion: number | null,
) => call_command<Json>('vaviz_sync_push', { clientId, kind, name, folder, doc, baseVersion });
export const vaviz_sync_delete = (clientId: string, kind: string) =>
  call_command<null>('vaviz_sync_delete', { clientId, kind });
export const vaviz_teams = () => call_command<Json[]>('vaviz_teams');
export const vaviz_grants = (clientId: string) => call_command<Json[]>('vaviz_grants', { clientId });
export const vaviz_share = (clientId: string, teamId: string, role: string) =>
  call_command<Json>('vaviz_share', { clientId, teamId, role });
export const vaviz_unshare = (clientId: string, teamId: string) => call_command<null>('vaviz_unshare', { clientId, teamId });
export const store_load = <D = Json>() => call_command<D>('store_load');
export const store_save = (doc: unknown) => call_command<null>('store_save', { doc });
export const settings_load = <S = Json>() => call_command<S>('settings_load');
export const settings_save = (settings: unknown) => call_command<null>('settings_save', { settings });
export const ai_set_secret = (secret: string | null) => call_command<null>('ai_set_secret', { secret });
export const ai_list_models = (config: Json, secret: string | null = null) =>
  call_command<Json>('ai_list_models', { config, secret });
export const ai_chat_stream = (system: string, user: string) => call_command<Json>('ai_chat_stream', { system, user });
export const ai_cancel = () => call_command<null>('ai_cancel');
export const vaviz_ws_connect = (request: Json) => call_command<null>('vaviz_ws_connect', { request });
export const vaviz_ws_send = (id: string, text: string) => call_command<null>('vaviz_ws_send', { id, text });
export const vaviz_ws_close = (id: string) => call_command<null>('vaviz_ws_close', { id });
export const check_for_update = () => call_command<Json>('check_for_update');
export const install_update = () => call_command<Json>('install_update');
export const read_update_manifest = () => call_command<Json>('read_update_manifest');
