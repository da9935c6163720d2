// The Settings dialog's rules: loading, the saved document, the checks and the texts.
import { describe, expect, it } from 'vitest';
import type { AiSettings } from '../bridge';
import {
  DEFAULT_AI_SETTINGS,
  DEFAULT_FIELDS,
  account_initials,
  ai_for_quick_save,
  chosen_model,
  credential_refusal,
  drops_stored_secret,
  fields_from_loaded,
  manage_address,
  models_status,
  secret_address_refusal,
  settings_document,
  unloaded_refusal,
  with_default_provider,
  with_other_provider,
  with_proxy_credential,
} from './settings_rules';

const ai = (patch: Partial<AiSettings>): AiSettings => ({ ...DEFAULT_AI_SETTINGS, ...patch });
const CLOUD = 'https://ai.example.com';

describe('loading and saving the document', () => {
  it('lays a loaded document over the defaults key by key and never reads the theme back', () => {
    const f = fields_from_loaded({
      theme: 'ink-wash',
      ai: { kind: 'openai', model: 'm' },
      proxy: { mode: 'off' },
      quillmarn_url: 'https://vault.example.org',
      ai_secret_set: true,
      request_defaults: { timeout_ms: 5 },
    });
    expect(f).toEqual({
      ...DEFAULT_FIELDS,
      ai: ai({ kind: 'openai', model: 'm' }),
      proxy: { ...DEFAULT_FIELDS.proxy, mode: 'off' },
      appUrl: 'https://vault.example.org',
      secretStored: true,
      requestDefaults: { timeout_ms: 5 },
    });
    expect(fields_from_loaded({ loader: 'dots', ai_secret_set: 'yes' })).toEqual({ ...DEFAULT_FIELDS, loader: 'dots' });
  });

  it('writes the six keys in order, an empty App URL as null, no defaults as null', () => {
    const doc = settings_document(DEFAULT_FIELDS, 'amber-graphite');
    expect(Object.keys(doc)).toEqual(['theme', 'loader', 'ai', 'quillmarn_url', 'proxy', 'request_defaults']);
    expect(doc).toMatchObject({ theme: 'amber-graphite', loader: 'pixel', quillmarn_url: null, request_defaults: null });
  });

  it.each([
    [{ kind: 'loading' } as const, /still loading/],
    [{ kind: 'failed', error: 'store error: denied' } as const, /could not be read \(store error: denied\), so nothing was saved/],
    [{ kind: 'loaded' } as const, null],
  ])('a whole save waits for a load that succeeded: %j', (load, refusal) => {
    const text = unloaded_refusal(load);
    if (refusal === null) expect(text).toBeNull();
    else expect(text).toMatch(refusal);
  });
});

describe('the credential checks', () => {
  it.each<[string, AiSettings, string, boolean, string | null]>([
    ['bearer without any secret', ai({ auth_kind: 'bearer' }), '', false, 'Enter an API key, or set Auth to None.'],
    ['bearer with a stored secret', ai({ auth_kind: 'bearer' }), '', true, null],
    ['bearer with a typed secret', ai({ auth_kind: 'bearer' }), 'k', false, null],
    ['basic with a blank user name', ai({ auth_kind: 'basic', username: '  ' }), 'p', true, 'Enter a username and password, or set Auth to None.'],
    ['basic without any secret', ai({ auth_kind: 'basic', username: 'u' }), '', false, 'Enter a username and password, or set Auth to None.'],
    ['basic complete', ai({ auth_kind: 'basic', username: 'u' }), '', true, null],
    ['none, on the default provider too', ai({ auth_kind: 'none' }), '', false, null],
  ])('%s', (_, settings, typed, stored, expected) => {
    expect(credential_refusal(settings, typed, stored)).toBe(expected);
  });
});

describe('the stored secret stays with its address', () => {
  const bearer = (base_url: string) => ai({ provider: 'custom', auth_kind: 'bearer', base_url });
  it.each<[string, AiSettings, string, boolean, string | null, boolean]>([
    ['the same address', bearer(CLOUD), '', true, CLOUD, false],
    ['the same address with a trailing slash', bearer(CLOUD + '//'), '', true, CLOUD, false],
    ['another address, nothing typed', bearer('https://evil.example'), '', true, CLOUD, true],
    ['another address, the secret typed again', bearer('https://evil.example'), 'k', true, CLOUD, false],
    ['another address, nothing stored', bearer('https://evil.example'), '', false, null, false],
    ['another address without authorization', ai({ base_url: 'http://other:11434' }), '', true, CLOUD, false],
  ])('%s', (_, settings, typed, stored, bound, refused) => {
    const text = secret_address_refusal(settings, typed, stored, bound);
    expect(text !== null).toBe(refused);
    if (refused) expect(text).toBe(`The stored API key is sent only to ${CLOUD} — enter it again to use https://evil.example.`);
  });

  it('drops the stored secret when a save moves the address with nothing typed', () => {
    expect(drops_stored_secret(ai({ base_url: 'http://other:11434' }), '', true, CLOUD)).toBe(true);
    expect(drops_stored_secret(ai({ base_url: CLOUD }), '', true, CLOUD)).toBe(false);
    expect(drops_stored_secret(ai({ base_url: 'http://other:11434' }), 'typed', true, CLOUD)).toBe(false);
  });

  it('keeps the stored AI settings in a theme or animation save that would move the address', () => {
    const stored = bearer(CLOUD);
    const edited = { ...bearer('https://evil.example'), model: 'x' };
    expect(ai_for_quick_save(edited, stored, true, CLOUD)).toBe(stored);
    expect(ai_for_quick_save({ ...stored, model: 'x' }, stored, true, CLOUD)).toEqual({ ...stored, model: 'x' });
    expect(ai_for_quick_save(edited, stored, false, null)).toBe(edited);
  });
});

describe('the model list', () => {
  it.each<[string[], string | null, string | null]>([
    [['nomic-Embed-text', 'llama3'], null, 'llama3'],
    [['EMBED-a', 'embed-b'], null, 'EMBED-a'],
    [['a', 'b'], 'b', 'b'],
    [['a', 'b'], 'gone', 'a'],
    [[], 'kept', 'kept'],
  ])('%j with %s chosen picks %s', (names, current, expected) => {
    expect(chosen_model(names, current)).toBe(expected);
  });

  it.each([[1, 'Connected — 1 model available.'], [2, 'Connected — 2 models available.'], [0, 'Connected — 0 models available.']])(
    '%i names',
    (count, text) => expect(models_status(count)).toBe(text),
  );
});

describe('the provider, the proxy credential and the account', () => {
  it('Default resets the kind, address and authorization but keeps user name and model; Other changes nothing else', () => {
    const custom = ai({ provider: 'custom', kind: 'openai', base_url: CLOUD, auth_kind: 'basic', username: 'u', model: 'm' });
    expect(with_default_provider(custom)).toEqual({ ...DEFAULT_AI_SETTINGS, username: 'u', model: 'm' });
    expect(with_other_provider(DEFAULT_AI_SETTINGS)).toEqual({ ...DEFAULT_AI_SETTINGS, provider: 'custom' });
  });

  it('a proxy credential takes "password" unless a field was chosen; None clears both', () => {
    const none = { mode: 'custom', url: null, username: null, credential_id: null, field: null, bypass: null };
    const chosen = with_proxy_credential(none, 'c1');
    expect(chosen).toMatchObject({ credential_id: 'c1', field: 'password' });
    expect(with_proxy_credential({ ...chosen, field: 'secret' }, 'c2')).toMatchObject({ credential_id: 'c2', field: 'secret' });
    expect(with_proxy_credential(chosen, '')).toMatchObject({ credential_id: null, field: null });
  });

  it.each([
    ['ada@example.com', 'AD'],
    ['x@example.com', 'X'],
    ['@example.com', 'QM'],
    [null, 'QM'],
  ])('initials of %s', (email, initials) => expect(account_initials(email)).toBe(initials));

  it.each([
    ['', 'https://quillmarn.example.com/app/?view=settings', 'https://quillmarn.example.com'],
    [' https://vault.example.org// ', 'https://vault.example.org/app/?view=settings', 'https://vault.example.org'],
    ['not a url', 'not a url/app/?view=settings', null],
  ])('Manage on Plorvex for %j', (url, href, origin) => expect(manage_address(url)).toEqual({ href, origin }));
});
