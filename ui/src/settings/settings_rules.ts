// The Settings dialog's rules: the defaults, what a loaded document puts into
// the fields, the six-key document a save writes, the checks before a save or
// a model list, and the texts that depend on the state.
import { DEFAULT_PORTAL_BASE, DEFAULT_PROXY_SETTINGS, type AiSettings, type ProxySettings } from '../bridge';
import type { ScopeDefaults } from '../request/effective_settings';
import { DEFAULT_THINKING_ANIMATION } from '../appearance/thinking_animations';

export const DEFAULT_AI_BASE_URL = 'http://localhost:11434';

export const DEFAULT_AI_SETTINGS: AiSettings = Object.freeze({
  provider: 'default',
  kind: 'ollama',
  base_url: DEFAULT_AI_BASE_URL,
  auth_kind: 'none',
  username: null,
  model: null,
});

/** What the dialog edits of the settings document. */
export interface SettingsFields {
  ai: AiSettings;
  loader: string;
  appUrl: string;
  secretStored: boolean;
  proxy: ProxySettings;
  requestDefaults: ScopeDefaults | null;
}

export const DEFAULT_FIELDS: SettingsFields = Object.freeze({
  ai: DEFAULT_AI_SETTINGS,
  loader: DEFAULT_THINKING_ANIMATION,
  appUrl: '',
  secretStored: false,
  proxy: DEFAULT_PROXY_SETTINGS,
  requestDefaults: null,
});

/** The six keys `settings_save` receives, in their order. */
export interface SettingsDocument {
  theme: string;
  loader: string;
  ai: AiSettings;
  quillmarn_url: string | null;
  proxy: ProxySettings;
  request_defaults: ScopeDefaults | null;
}

const is_object = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The defaults with each key the loaded object has laid over them. */
function overlaid<T extends object>(defaults: T, loaded: unknown): T {
  return is_object(loaded) ? { ...defaults, ...(loaded as Partial<T>) } : { ...defaults };
}

/** The fields a `settings_load` answer gives; the theme is not read back. */
export function fields_from_loaded(loaded: unknown): SettingsFields {
  const s = is_object(loaded) ? loaded : {};
  return {
    ai: overlaid(DEFAULT_AI_SETTINGS, s.ai),
    loader: typeof s.loader === 'string' ? s.loader : DEFAULT_THINKING_ANIMATION,
    appUrl: typeof s.quillmarn_url === 'string' ? s.quillmarn_url : '',
    secretStored: s.ai_secret_set === true,
    proxy: overlaid(DEFAULT_PROXY_SETTINGS, s.proxy),
    requestDefaults: is_object(s.request_defaults) ? (s.request_defaults as ScopeDefaults) : null,
  };
}

export function settings_document(fields: SettingsFields, theme: string): SettingsDocument {
  return {
    theme,
    loader: fields.loader,
    ai: fields.ai,
    quillmarn_url: fields.appUrl === '' ? null : fields.appUrl,
    proxy: fields.proxy,
    request_defaults: fields.requestDefaults,
  };
}

/** Where a whole-settings save stands: none may happen before a load has succeeded. */
export type LoadState = { kind: 'loading' } | { kind: 'loaded' } | { kind: 'failed'; error: string };

export function unloaded_refusal(load: LoadState): string | null {
  if (load.kind === 'loading') return 'The settings are still loading — nothing was saved. Try again in a moment.';
  if (load.kind === 'failed') {
    return `The stored settings could not be read (${load.error}), so nothing was saved over them. Close Settings and open it again.`;
  }
  return null;
}

/** The address a provider secret goes with: `base_url` without its trailing "/" (as the native side forms it). */
export function provider_address(ai: AiSettings): string {
  return ai.base_url.replace(/\/+$/, '');
}

const needs_secret = (ai: AiSettings) => ai.auth_kind === 'bearer' || ai.auth_kind === 'basic';
const secret_noun = (ai: AiSettings) => (ai.auth_kind === 'basic' ? 'password' : 'API key');

/**
 * The stored secret goes only to the address it was saved with (`bound`). With
 * nothing typed, a model list or a save for another address would send it
 * there: the refusal that asks for it again, or null.
 */
export function secret_address_refusal(ai: AiSettings, secret_text: string, secret_stored: boolean, bound: string | null): string | null {
  if (!needs_secret(ai) || secret_text !== '' || !secret_stored || provider_address(ai) === bound) return null;
  return `The stored ${secret_noun(ai)} is sent only to ${bound ?? 'the address it was saved with'} — enter it again to use ${provider_address(ai) || 'this address'}.`;
}

/** Save's checks of the AI credential, whatever the provider. */
export function credential_refusal(ai: AiSettings, secret_text: string, secret_stored: boolean): string | null {
  const no_secret = secret_text === '' && !secret_stored;
  if (ai.auth_kind === 'bearer' && no_secret) return 'Enter an API key, or set Auth to None.';
  if (ai.auth_kind === 'basic' && ((ai.username ?? '').trim() === '' || no_secret)) {
    return 'Enter a username and password, or set Auth to None.';
  }
  return null;
}

/**
 * A save that moves the provider to another address with nothing typed and no
 * secret sent there drops the stored secret, so it never pairs with the new address.
 */
export function drops_stored_secret(ai: AiSettings, secret_text: string, secret_stored: boolean, bound: string | null): boolean {
  return secret_stored && secret_text === '' && provider_address(ai) !== bound;
}

/**
 * The AI settings a theme or animation click saves: the edited ones, unless they
 * would pair the stored secret with another address; then the ones last stored.
 */
export function ai_for_quick_save(edited: AiSettings, stored: AiSettings, secret_stored: boolean, bound: string | null): AiSettings {
  return secret_stored && provider_address(edited) !== bound ? stored : edited;
}

/** The model after a list: a listed choice stays, else the first name without "embed", else the first. */
export function chosen_model(names: readonly string[], current: string | null): string | null {
  if (names.length === 0 || (current !== null && names.includes(current))) return current;
  return names.find((n) => !n.toLowerCase().includes('embed')) ?? names[0];
}

export function models_status(count: number): string {
  return `Connected — ${count} ${count === 1 ? 'model' : 'models'} available.`;
}

export function secret_placeholder(stored: boolean): string {
  return stored ? '•••••••• (stored — leave blank to keep)' : '';
}

/** "Default (on-LAN)": the local Ollama without authorization; the user name and model stay. */
export function with_default_provider(ai: AiSettings): AiSettings {
  return { ...ai, provider: 'default', kind: 'ollama', base_url: DEFAULT_AI_BASE_URL, auth_kind: 'none' };
}

export function with_other_provider(ai: AiSettings): AiSettings {
  return { ...ai, provider: 'custom' };
}

/** The model note shown while no list was pulled. */
export function model_note(model: string | null): string {
  return model ? `${model} — reconnect to change` : 'Connect to pull the model list.';
}

/** The account badge: the first two characters of the address before its "@", in capitals; "QM" for none. */
export function account_initials(email: string | null): string {
  const local = (email ?? '').split('@')[0];
  return local === '' ? 'QM' : local.slice(0, 2).toUpperCase();
}

/** The web app's settings view, and the origin it must stay on. */
export function manage_address(app_url: string): { href: string; origin: string | null } {
  const base = app_url.trim() === '' ? DEFAULT_PORTAL_BASE : app_url.trim();
  const href = `${base.replace(/\/+$/, '')}/app/?view=settings`;
  let origin: string | null = null;
  try {
    origin = new URL(base).origin;
  } catch {
    origin = null;
  }
  return { href, origin };
}

/** Choosing a proxy password credential: the field already chosen, else "password"; "None" clears both. */
export function with_proxy_credential(proxy: ProxySettings, credential_id: string): ProxySettings {
  if (credential_id === '') return { ...proxy, credential_id: null, field: null };
  return { ...proxy, credential_id, field: proxy.field ?? 'password' };
}

