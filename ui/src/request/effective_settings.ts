// The request settings in force and where each comes from: built-in values,
// then the app's defaults, the environment's, and the request's own layer.
import { DEFAULT_REQUEST_SETTINGS, type ProxySettings, type RequestSettings } from '../bridge';
import type { Pair } from './pairs';

export type SettingSource = 'builtin' | 'app' | 'environment' | 'request';

/** The defaults of one layer; a key that is present counts, an explicit null included. */
export interface ScopeDefaults {
  timeout_ms?: number | null;
  follow_redirects?: boolean;
  max_redirects?: number | null;
  verify_tls?: boolean;
  headers?: Pair[];
}

export interface Sourced<T> {
  value: T;
  from: SettingSource;
}

export interface EffectiveSettings {
  timeout_ms: Sourced<number | null>;
  follow_redirects: Sourced<boolean>;
  max_redirects: Sourced<number | null>;
  verify_tls: Sourced<boolean>;
  headers: { name: string; value: string; from: SettingSource }[];
}

export interface SpecSettings {
  timeout_ms: number | null;
  follow_redirects: boolean;
  max_redirects: number | null;
  verify_tls: boolean;
}

type Layer = [SettingSource, ScopeDefaults | null | undefined];

const BUILTIN: SpecSettings = { timeout_ms: null, follow_redirects: true, max_redirects: null, verify_tls: true };

function has_key(layer: ScopeDefaults | null | undefined, key: keyof ScopeDefaults): layer is ScopeDefaults {
  return typeof layer === 'object' && layer !== null && Object.prototype.hasOwnProperty.call(layer, key);
}

// Layers come from stored documents, so a value of the wrong type counts as absent.
const ACCEPTS: { [K in keyof SpecSettings]: (v: unknown) => boolean } = {
  timeout_ms: (v) => v === null || (typeof v === 'number' && Number.isFinite(v)),
  follow_redirects: (v) => typeof v === 'boolean',
  max_redirects: (v) => v === null || (typeof v === 'number' && Number.isFinite(v)),
  verify_tls: (v) => typeof v === 'boolean',
};

function in_force<K extends keyof SpecSettings>(layers: Layer[], key: K): Sourced<SpecSettings[K]> {
  for (let i = layers.length - 1; i >= 0; i--) {
    const [from, layer] = layers[i];
    if (has_key(layer, key) && ACCEPTS[key](layer[key])) return { value: layer[key] as SpecSettings[K], from };
  }
  return { value: BUILTIN[key], from: 'builtin' };
}

function is_text_pair(p: unknown): p is Pair {
  return Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && typeof p[1] === 'string';
}

function headers_in_force(layers: Layer[]): EffectiveSettings['headers'] {
  const entries: EffectiveSettings['headers'] = [];
  const position = new Map<string, number>();
  for (const [from, layer] of layers) {
    const headers = has_key(layer, 'headers') && Array.isArray(layer.headers) ? layer.headers : [];
    for (const pair of headers) {
      if (!is_text_pair(pair)) continue;
      const [raw_name, value] = pair;
      const name = raw_name.trim();
      if (name === '') continue;
      const key = name.toLowerCase();
      const at = position.get(key);
      if (at === undefined) {
        position.set(key, entries.length);
        entries.push({ name, value, from });
      } else {
        entries[at] = { name, value, from };
      }
    }
  }
  return entries;
}

export function effective_settings(
  app: ScopeDefaults | null | undefined,
  environment: ScopeDefaults | null | undefined,
  request: ScopeDefaults,
): EffectiveSettings {
  const layers: Layer[] = [
    ['app', app],
    ['environment', environment],
    ['request', request],
  ];
  return {
    timeout_ms: in_force(layers, 'timeout_ms'),
    follow_redirects: in_force(layers, 'follow_redirects'),
    max_redirects: in_force(layers, 'max_redirects'),
    verify_tls: in_force(layers, 'verify_tls'),
    headers: headers_in_force(layers),
  };
}

/** A saved request's `settings` laid over the defaults key by key; a value of the wrong type keeps the default. */
export function request_settings(saved: unknown): RequestSettings {
  const s = typeof saved === 'object' && saved !== null && !Array.isArray(saved) ? (saved as Record<string, unknown>) : {};
  const own = (key: string) => (Object.prototype.hasOwnProperty.call(s, key) ? s[key] : undefined);
  const flag = (key: keyof RequestSettings, fallback: boolean) => {
    const v = own(key);
    return typeof v === 'boolean' ? v : fallback;
  };
  const timeout = own('timeout_ms');
  return {
    follow_redirects: flag('follow_redirects', DEFAULT_REQUEST_SETTINGS.follow_redirects),
    verify_tls: flag('verify_tls', DEFAULT_REQUEST_SETTINGS.verify_tls),
    timeout_ms: typeof timeout === 'number' && Number.isFinite(timeout) ? timeout : null,
    decompress: flag('decompress', DEFAULT_REQUEST_SETTINGS.decompress),
  };
}

/**
 * The request's own layer: its time-out when it has one, and redirects and TLS
 * verification only when it switches them off. A request never switches either
 * on against its defaults, sets no redirect limit and adds no headers.
 */
export function request_layer(settings: RequestSettings | null | undefined): ScopeDefaults {
  const layer: ScopeDefaults = {};
  if (settings === null || settings === undefined) return layer;
  if (settings.timeout_ms !== null && settings.timeout_ms !== undefined) layer.timeout_ms = settings.timeout_ms;
  if (settings.follow_redirects === false) layer.follow_redirects = false;
  if (settings.verify_tls === false) layer.verify_tls = false;
  return layer;
}

export function spec_settings(e: EffectiveSettings): SpecSettings {
  return {
    timeout_ms: e.timeout_ms.value,
    follow_redirects: e.follow_redirects.value,
    max_redirects: e.max_redirects.value,
    verify_tls: e.verify_tls.value,
  };
}

/** True when a time-out is in force and it does not come from the request itself. */
export function timeout_inherited(e: EffectiveSettings): boolean {
  return e.timeout_ms.value !== null && e.timeout_ms.value !== undefined && e.timeout_ms.from !== 'request';
}

export function effective_proxy(
  app: ProxySettings | null | undefined,
  environment: ProxySettings | null | undefined,
): Sourced<ProxySettings | null> {
  if (environment !== null && environment !== undefined) return { value: environment, from: 'environment' };
  if (app !== null && app !== undefined) return { value: app, from: 'app' };
  return { value: null, from: 'builtin' };
}

const SOURCE_LABELS: Record<SettingSource, string> = {
  builtin: 'Built-in default',
  app: 'app default',
  environment: 'environment default',
  request: 'set on this request',
};

export function source_label(from: SettingSource): string {
  return SOURCE_LABELS[from];
}
