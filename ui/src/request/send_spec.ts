// The editor's request turned into the one `RequestSpec` of a send: variables
// resolved, default and authentication headers added, unresolved placeholders
// refused. Pure: the pipeline (send_request.ts) runs the commands around it.
import type { Json, ProxySettings } from '../bridge';
import type { InheritedAuth } from '../workspace/tree';
import { authcode_spec, missing_file_refusal, multipart_in_force, own_auth_spec, parts_without_file, sendable_parts, type EditorState, type FormPart } from './editor_model';
import { effective_settings, request_layer, spec_settings, timeout_inherited, type EffectiveSettings, type ScopeDefaults } from './effective_settings';
import { append_query, content_type_for, encode_component } from './encoding';
import { has_header, type Pair } from './pairs';
import { all_placeholder_names, placeholder_names, resolve_placeholders, type ValueWriter } from './placeholders';
import { preview_of } from './sentinel';
import { split_secret_vars, type SecretVar } from './vault_refs';

export interface RequestDefaults {
  app: ScopeDefaults | null;
  environment: ScopeDefaults | null;
}

/** What the window tells an editor about the request's surroundings. */
export interface SendContext {
  envVars: Pair[];
  inherited: InheritedAuth | null;
  defaults: RequestDefaults;
  proxy: ProxySettings | null;
  guardPrivateHosts: boolean;
  cookieJarId: string | null;
}

/** What the pre-request script changed for this send. */
export interface ScriptEdits {
  url: string;
  body: string;
  vars: Pair[];
  headers: Pair[];
}

export const OAUTH_INCOMPLETE = 'OAuth2 needs a token URL, a client ID, and a client-secret credential from your vault.';
export const BASIC_ENCODING = 'Basic credentials can hold only characters up to U+00FF (Latin-1); remove the other characters.';
export const OAUTH_PLACEHOLDER = 'Bearer <OAuth2 token — fetched at send>';
export const VAULT_PLACEHOLDER = '<borrowed from vault at send>';

export type Refusal =
  /** Refused before anything is borrowed; the stage goes back to idle. */
  | { ok: false; kind: 'oauth'; error: string }
  | { ok: false; kind: 'unresolved'; error: string; names: string[] }
  /** Basic credentials that hold a vault-held variable, which could only go out unfilled. */
  | { ok: false; kind: 'basic'; error: string }
  /** A form-data file part without a file: the form would go out without that field. */
  | { ok: false; kind: 'file'; error: string }
  /** A failure of the send itself (reported like a failed command). */
  | { ok: false; kind: 'failure'; error: string };

export interface Prepared {
  ok: true;
  spec: { [key: string]: Json };
  /** The headers as sent (real values), for the test script. */
  headers: Pair[];
  /** The headers as shown and logged: borrowed values as placeholders, a typed Authorization masked. */
  display: Pair[];
  url: string;
  body: string | null;
  secretVars: SecretVar[];
  settings: EffectiveSettings;
}

/** Base64 of the text's characters taken as single bytes; null when one is beyond U+00FF. */
export function latin1_base64(text: string): string | null {
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) > 0xff) return null;
  return btoa(text);
}

function basic_header(user: string, pass: string): string | null {
  const encoded = latin1_base64(`${user}:${pass}`);
  return encoded === null ? null : `Basic ${encoded}`;
}

/** The vault-held variables written in a user name or password, each name once. */
function secret_names_in(texts: string[], secretNames: ReadonlySet<string>): string[] {
  return [...new Set(texts.flatMap((t) => all_placeholder_names(t)))].filter((n) => secretNames.has(n));
}

/**
 * The one rule for Basic credentials on every road that encodes them (the editor's send, collection
 * runs): the refusal when the resolved user name or password holds a vault-held variable, else null.
 */
export function basic_vault_check(user: string, pass: string, secretNames: ReadonlySet<string>): string | null {
  const names = secret_names_in([user, pass], secretNames);
  return names.length === 0 ? null : basic_vault_refusal(names);
}

/**
 * Why Basic credentials holding vault-held variables are refused: the native side fills a
 * placeholder only in plain text, never inside the base64 of a Basic header.
 */
export function basic_vault_refusal(names: string[]): string {
  const written = names.map((n) => `{{${n}}}`).join(', ');
  const it = names.length > 1 ? 'them' : 'it';
  return (
    `Basic credentials can't hold the vault-held variable${names.length > 1 ? 's' : ''} ${written}: ` +
    `the vault fills ${it} in only after the credentials are encoded, so the request would carry the placeholder. ` +
    'Type the value here, or borrow the secret with "HTTP Digest" or "Vault credential" under Auth.'
  );
}

type Authorization = { value: string } | { error: 'encoding' } | { error: 'vault'; message: string } | null;

/**
 * The Authorization value the request's own or inherited bearer or basic credentials give, if any.
 * `r` resolves the plain variables and writes vault-held placeholders in the form the native side fills.
 */
function authorization_of(s: EditorState, inherited: InheritedAuth | null, r: (text: string) => string, secretNames: ReadonlySet<string>): Authorization {
  const basic = (user: string, pass: string): Authorization => {
    const refused = basic_vault_check(r(user), r(pass), secretNames);
    if (refused !== null) return { error: 'vault', message: refused };
    const header = basic_header(r(user), r(pass));
    return header === null ? { error: 'encoding' } : { value: header };
  };
  if (s.authKind === 'bearer' && s.bearer.trim() !== '') return { value: `Bearer ${r(s.bearer)}` };
  if (s.authKind === 'basic' && (s.basicUser !== '' || s.basicPass !== '')) return basic(s.basicUser, s.basicPass);
  if (s.authKind === 'inherit' && inherited !== null) {
    if (inherited.bearer !== null && inherited.bearer !== '') return { value: `Bearer ${r(inherited.bearer)}` };
    if (inherited.basic !== null) return basic(inherited.basic.username, inherited.basic.password);
  }
  return null;
}

/** A typed Authorization value as shown: the scheme word kept, the credential as its preview; placeholders shown as written. */
export function masked_authorization(value: string): string {
  const m = /^(\S+)(\s+)([\s\S]+)$/.exec(value);
  const [scheme, gap, credential] = m === null ? ['', '', value] : [m[1], m[2], m[3]];
  if (/^\{\{[^}]*\}\}$/.test(credential.trim())) return value;
  return scheme + gap + preview_of(credential);
}

function display_headers(headers: Pair[], s: EditorState, authSent: boolean): Pair[] {
  const shown: Pair[] = headers.map(([n, v]) => [n, n.toLowerCase() === 'authorization' ? masked_authorization(v) : v]);
  if (has_header(headers, 'authorization')) return shown;
  if (s.authKind === 'oauth2') shown.push(['Authorization', OAUTH_PLACEHOLDER]);
  else if (authSent) shown.push(['Authorization', VAULT_PLACEHOLDER]);
  return shown;
}

function unresolved_text(names: string[]): string {
  const many = names.length > 1;
  const them = many ? 'them' : 'it';
  return (
    `Unresolved variable${many ? 's' : ''}: ${names.map((n) => `{{${n}}}`).join(', ')}. ` +
    `Select an environment that defines ${them}, or add ${them} in the Environment section.`
  );
}

/** The secret variables whose placeholder stands in the URL, a header, the body or a part value. */
export function used_secret_vars(secret: SecretVar[], texts: (string | null | undefined)[]): SecretVar[] {
  const used = new Set(texts.flatMap((t) => all_placeholder_names(t)));
  return secret.filter((v) => used.has(v.name));
}

/** The parts a send carries, names and text values resolved. */
export function resolved_parts(parts: FormPart[], r: (text: string) => string): Json[] {
  return sendable_parts(parts).map((p) => {
    const part: { [key: string]: Json } = { name: r(p.name), kind: p.kind };
    if (typeof p.value === 'string') part.value = r(p.value);
    if (typeof p.file_path === 'string') part.file_path = p.file_path;
    if (typeof p.filename === 'string') part.filename = p.filename;
    return part;
  });
}

function sent_auth(s: EditorState, inherited: InheritedAuth | null, plain: Pair[]): Json {
  if (s.authKind === 'inherit') return (inherited?.vault ?? null) as Json;
  const own = own_auth_spec(s);
  if (own === null) return null;
  if (own.scheme === 'digest' && typeof own.username === 'string') own.username = resolve_placeholders(own.username, plain);
  if (own.scheme === 'aws-sigv4' && typeof own.access_key_id === 'string') own.access_key_id = resolve_placeholders(own.access_key_id, plain);
  return own as unknown as Json;
}

/** The settings in force for the editor's request: the app's and environment's defaults under its own layer. */
export function settings_in_force(s: EditorState, ctx: SendContext): EffectiveSettings {
  return effective_settings(ctx.defaults.app, ctx.defaults.environment, request_layer(s.settings));
}

/** The URL resolved, then the query rows with a non-blank name appended, names and values resolved. */
export function request_url(url: string, params: readonly Pair[], r: (text: string) => string): string {
  return append_query(r(url), params.filter(([n]) => n.trim() !== '').map(([n, v]) => [r(n), r(v)]));
}

/** Writes the placeholders of secret variables without blanks, the only form the native side fills. */
export function tighten_secret_placeholders(text: string, names: ReadonlySet<string>): string {
  return text.replace(/\{\{\s*([A-Za-z0-9_.$-]+)\s*\}\}/g, (written, name: string) => (names.has(name) ? `{{${name}}}` : written));
}

/** How a send resolves a text: plain variables filled, vault-held placeholders left for the native side in the form it fills. */
export function send_resolver(plain: readonly Pair[], secret: readonly SecretVar[], write?: ValueWriter): (text: string) => string {
  const names = new Set(secret.map((v) => v.name));
  return (t) => tighten_secret_placeholders(resolve_placeholders(t, plain, write), names);
}

/**
 * How a send resolves its body. In a form body each filled-in value is encoded
 * as a form component, so a value holding "&", "=" or a blank stays one field;
 * the text around the placeholders is sent as typed.
 */
export function body_resolver(bodyType: string, plain: readonly Pair[], secret: readonly SecretVar[]): (text: string) => string {
  return send_resolver(plain, secret, bodyType === 'form' ? encode_component : undefined);
}

/** Steps 4 to 11 of a send, and the spec of step 15. */
export function prepare_send(s: EditorState, ctx: SendContext, edits: ScriptEdits, streamId: string): Prepared | Refusal {
  const { plain, secret } = split_secret_vars(edits.vars);
  const secretNames = new Set(secret.map((v) => v.name));
  const r = send_resolver(plain, secret);

  const url = request_url(edits.url, s.params, r);
  const multipart = multipart_in_force(s);
  const body = s.method === 'GET' || s.bodyType === 'none' || multipart || edits.body === '' ? null : body_resolver(s.bodyType, plain, secret)(edits.body);

  const headers: Pair[] = [...s.headers.filter(([n]) => n.trim() !== ''), ...edits.headers].map(([n, v]) => [r(n), r(v)]);
  const contentType = content_type_for(s.bodyType);
  if (body !== null && !multipart && contentType !== null && !has_header(headers, 'content-type')) headers.push(['Content-Type', contentType]);
  const typedAuthorization = has_header(headers, 'authorization');
  const authorization = typedAuthorization ? null : authorization_of(s, ctx.inherited, r, secretNames);
  if (authorization !== null && 'error' in authorization) {
    if (authorization.error === 'encoding') return { ok: false, kind: 'failure', error: BASIC_ENCODING };
    return { ok: false, kind: 'basic', error: authorization.message };
  }
  if (authorization !== null) headers.push(['Authorization', authorization.value]);
  const settings = settings_in_force(s, ctx);
  for (const d of settings.headers) if (!has_header(headers, d.name)) headers.push([d.name, r(d.value)]);

  let oauth2: Json = null;
  if (s.authKind === 'oauth2') {
    const o = s.oauth;
    if (o.tokenUrl.trim() === '' || o.clientId.trim() === '' || o.credentialId === '') return { ok: false, kind: 'oauth', error: OAUTH_INCOMPLETE };
    oauth2 = {
      token_url: r(o.tokenUrl),
      client_id: r(o.clientId),
      client_secret: { credential_id: o.credentialId, field: o.field },
      scope: o.scope.trim() === '' ? null : r(o.scope),
      client_auth: o.clientAuth,
    };
  }

  const checked: string[] = [url, ...headers.flat(), body ?? ''];
  if (s.authKind === 'basic') checked.push(r(s.basicUser), r(s.basicPass));
  if (s.authKind === 'bearer') checked.push(r(s.bearer));
  if (s.authKind === 'inherit' && ctx.inherited) {
    checked.push(r(ctx.inherited.bearer ?? ''), r(ctx.inherited.basic?.username ?? ''), r(ctx.inherited.basic?.password ?? ''));
  }
  if (s.authKind === 'oauth2') checked.push(r(s.oauth.tokenUrl), r(s.oauth.clientId), r(s.oauth.scope));
  const missing = [...new Set(checked.flatMap((t) => placeholder_names(t)))].filter((n) => !secretNames.has(n));
  if (missing.length > 0) return { ok: false, kind: 'unresolved', error: unresolved_text(missing), names: missing };

  const fileless = multipart ? parts_without_file(s.parts) : [];
  if (fileless.length > 0) return { ok: false, kind: 'file', error: missing_file_refusal(fileless) };
  const parts = multipart ? resolved_parts(s.parts, r) : null;
  const partValues = (parts ?? []).map((p) => (p as { value?: string }).value);
  const secretVars = used_secret_vars(secret, [url, ...headers.flat(), body, ...partValues]);
  const auth = sent_auth(s, ctx.inherited, plain);
  const sent = spec_settings(settings);
  const spec: { [key: string]: Json } = {
    method: s.method,
    url,
    headers,
    body,
    multipart: parts,
    auth,
    oauth2,
    authcode: authcode_spec(s),
    secret_vars: secretVars as unknown as Json,
    mtls: s.authKind === 'mtls' && s.mtlsId !== '' ? { credential_id: s.mtlsId } : null,
    timeout_ms: sent.timeout_ms,
    follow_redirects: sent.follow_redirects,
    max_redirects: sent.max_redirects,
    verify_tls: sent.verify_tls,
    timeout_inherited: timeout_inherited(settings),
    decompress: s.settings.decompress,
    guard_private_hosts: ctx.guardPrivateHosts,
    cookie_jar: ctx.cookieJarId,
    proxy: ctx.proxy as unknown as Json,
    stream: true,
    stream_id: streamId,
  };
  return { ok: true, spec, headers, display: display_headers(headers, s, auth !== null), url, body, secretVars, settings };
}

/** The variables as the script sandbox takes them. */
export function script_context(vars: readonly Pair[]): Json {
  return { env: Object.fromEntries(vars), globals: {}, collection: {}, data: {} };
}
