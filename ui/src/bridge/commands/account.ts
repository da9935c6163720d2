// The account's commands (src/commands/account_commands.cpp): sign-in, single
// sign-on, step-up and the server's health, with the records they answer.
import { call_command } from '../call_command';
import type { Json } from '../native';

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

export const SSO_RESULT_EVENT = 'sso-result';
export const STEPUP_RESULT_EVENT = 'stepup-result';
/** How long the page waits for a browser step-up before giving up. */
export const BROWSER_STEP_UP_WAIT_MS = 300_000;

export const vaviz_login = (email: string, password: string) => call_command<LoginResult>('vaviz_login', { email, password });
export const vaviz_login_mfa = (mfaToken: string, code: string) =>
  call_command<LoginResult>('vaviz_login_mfa', { mfaToken, code });
export const vaviz_logout = () => call_command<null>('vaviz_logout');
export const vaviz_user_theme = () => call_command<string | null>('vaviz_user_theme');
export const vaviz_api_health = () => call_command<ApiHealth>('vaviz_api_health');
export const vaviz_sso_discover = (email: string) => call_command<SsoDiscovery>('vaviz_sso_discover', { email });
export const vaviz_signup_mode = () => call_command<string | null>('vaviz_signup_mode');
export const vaviz_sso_start = (provider: string) => call_command<string>('vaviz_sso_start', { provider });
export const vaviz_sso_cancel = () => call_command<null>('vaviz_sso_cancel');
export const vaviz_step_up_state = () => call_command<boolean | null>('vaviz_step_up_state');
export const vaviz_step_up_factors = () => call_command<StepUpFactors>('vaviz_step_up_factors');
export const vaviz_step_up_totp = (code: string) => call_command<StepUpOutcome>('vaviz_step_up_totp', { code });
export const vaviz_step_up_browser_start = () => call_command<string>('vaviz_step_up_browser_start');
export const vaviz_step_up_browser_cancel = () => call_command<null>('vaviz_step_up_browser_cancel');
