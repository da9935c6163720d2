// The request editor's state: what a saved request loads into, and the saved
// request (the draft) the state stands for.
import { type Json, type RequestSettings } from '../bridge';
import { inherits_auth, type InheritedAuth } from '../workspace/tree';
import type { SavedAuth, SavedRequest } from '../workspace/document';
import type { EditorFields } from '../workspace/tabs';
import { is_usable_capture, type Capture } from './captures';
import { request_settings } from './effective_settings';
import { parse_form_body, parse_graphql_body } from './encoding';
import type { Pair } from './pairs';

export const REQUEST_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'] as const;

export type AuthKind = 'none' | 'inherit' | 'bearer' | 'basic' | 'oauth2' | 'authcode' | 'mtls' | 'sigv4' | 'digest' | 'vault';

export const AUTH_SHORT_NAMES: Record<AuthKind, string> = {
  none: 'None',
  inherit: 'Inherit',
  bearer: 'Bearer',
  basic: 'Basic',
  oauth2: 'OAuth2',
  authcode: 'OAuth2 code',
  mtls: 'mTLS',
  sigv4: 'AWS SigV4',
  digest: 'Digest',
  vault: 'Vault',
};

export interface FormPart {
  name: string;
  kind: 'text' | 'file';
  value?: string | null;
  file_path?: string | null;
  filename?: string | null;
}

export interface EditorState {
  method: string;
  url: string;
  body: string;
  bodyType: string;
  formRows: Pair[];
  gqlQuery: string;
  gqlVariables: string;
  parts: FormPart[];
  settings: RequestSettings;
  examples: Json[];
  docs: string;
  vizTemplate: string;
  preScript: string;
  testScript: string;
  headers: Pair[];
  params: Pair[];
  authKind: AuthKind;
  /**
   * "No Auth" here refuses what the collection or folders hold: the request was
   * saved so, or it sits where it could inherit. Such a choice is saved as
   * `inherit_auth` false; otherwise a request without auth of its own inherits.
   */
  inheritable?: boolean;
  credentialId: string;
  field: string;
  injectAs: 'bearer' | 'apikey';
  region: string;
  service: string;
  accessKeyId: string;
  digestUser: string;
  apiKeyName: string;
  apiKeyLocation: 'header' | 'query';
  basicUser: string;
  basicPass: string;
  bearer: string;
  oauth: { tokenUrl: string; clientId: string; scope: string; credentialId: string; field: string; clientAuth: 'basic' | 'body' };
  authcode: { authUrl: string; tokenUrl: string; clientId: string; scope: string; credentialId: string; field: string };
  mtlsId: string;
  captures: Capture[];
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const pairs = (v: unknown): Pair[] =>
  Array.isArray(v) ? v.filter((p): p is Pair => Array.isArray(p) && typeof p[0] === 'string' && typeof p[1] === 'string').map((p) => [p[0], p[1]]) : [];

function captures_of(v: unknown): Capture[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((c) => {
    const r = record(c);
    return r === null ? [] : [{ var: text(r.var), source: text(r.source) || 'json', path: text(r.path) }];
  });
}

/** The multipart parts a saved request holds, as the editor reads them. */
export function parts_of(v: unknown): FormPart[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((p) => {
    const r = record(p);
    if (r === null) return [];
    const part: FormPart = { name: text(r.name), kind: r.kind === 'file' ? 'file' : 'text' };
    if (typeof r.value === 'string') part.value = r.value;
    if (typeof r.file_path === 'string') part.file_path = r.file_path;
    if (typeof r.filename === 'string') part.filename = r.filename;
    return [part];
  });
}

function has_inherited(inherited: InheritedAuth | null): boolean {
  return inherited !== null && (inherited.bearer !== null || inherited.basic !== null || inherited.vault !== null);
}

function auth_kind_of(req: SavedRequest, inherited: InheritedAuth | null): AuthKind {
  const auth = record(req.auth);
  if (record(req.mtls)) return 'mtls';
  if (record(req.oauth2)) return 'oauth2';
  if (record(req.authcode)) return 'authcode';
  if (typeof req.bearer === 'string' && req.bearer !== '') return 'bearer';
  if (record(req.basic_auth)) return 'basic';
  if (auth?.scheme === 'aws-sigv4') return 'sigv4';
  if (auth?.scheme === 'digest') return 'digest';
  if (auth) return 'vault';
  if (!inherits_auth(req)) return 'none';
  return has_inherited(inherited) ? 'inherit' : 'none';
}

export function load_editor(req: SavedRequest, inherited: InheritedAuth | null): EditorState {
  const body = text(req.body);
  const bodyType = typeof req.body_type === 'string' && req.body_type !== '' ? req.body_type : body !== '' ? 'json' : 'none';
  const auth = record(req.auth) ?? {};
  const basic = record(req.basic_auth) ?? {};
  const oauth = record(req.oauth2) ?? {};
  const oauthSecret = record(oauth.client_secret) ?? {};
  const code = record(req.authcode) ?? {};
  const codeSecret = record(code.client_secret) ?? {};
  const gql = bodyType === 'graphql' ? parse_graphql_body(body) : { query: '', variables: '' };
  return {
    method: text(req.method) || 'GET',
    url: text(req.url),
    body,
    bodyType,
    formRows: bodyType === 'form' ? parse_form_body(body) : [],
    gqlQuery: gql.query,
    gqlVariables: gql.variables,
    parts: parts_of(req.parts),
    settings: request_settings(req.settings),
    examples: Array.isArray(req.examples) ? req.examples : [],
    docs: text(req.docs),
    vizTemplate: text(req.viz_template),
    preScript: text(req.prerequest_script),
    testScript: text(req.test_script),
    headers: pairs(req.headers),
    params: pairs(req.params),
    authKind: auth_kind_of(req, inherited),
    inheritable: !inherits_auth(req) || has_inherited(inherited),
    credentialId: text(auth.credential_id),
    field: text(auth.field),
    injectAs: auth.scheme === 'apikey' ? 'apikey' : 'bearer',
    region: text(auth.region) || 'us-east-1',
    service: text(auth.service) || 'execute-api',
    accessKeyId: text(auth.access_key_id),
    digestUser: text(auth.username),
    apiKeyName: text(auth.header_name) || 'X-Api-Key',
    apiKeyLocation: auth.location === 'query' ? 'query' : 'header',
    basicUser: text(basic.username),
    basicPass: text(basic.password),
    bearer: text(req.bearer),
    oauth: {
      tokenUrl: text(oauth.token_url),
      clientId: text(oauth.client_id),
      scope: text(oauth.scope),
      credentialId: text(oauthSecret.credential_id),
      field: text(oauthSecret.field),
      clientAuth: oauth.client_auth === 'body' ? 'body' : 'basic',
    },
    authcode: {
      authUrl: text(code.auth_url),
      tokenUrl: text(code.token_url),
      clientId: text(code.client_id),
      scope: text(code.scope),
      credentialId: text(codeSecret.credential_id),
      field: text(codeSecret.field),
    },
    mtlsId: text(record(req.mtls)?.credential_id),
    captures: captures_of(req.captures),
  };
}

const named = (rows: Pair[]) => rows.filter(([name]) => name.trim() !== '');
const trimmed_or_none = (v: string) => (v.trim() === '' ? null : v.trim());

/** The request's own `AuthSpec` for the vault, SigV4 and Digest kinds, once a credential is chosen. */
export function own_auth_spec(s: EditorState): SavedAuth | null {
  if (s.credentialId === '') return null;
  switch (s.authKind) {
    case 'vault': {
      const apikey = s.injectAs === 'apikey';
      return {
        credential_id: s.credentialId,
        field: s.field,
        scheme: apikey ? 'apikey' : 'bearer',
        header_name: apikey ? s.apiKeyName : null,
        location: apikey ? s.apiKeyLocation : null,
      };
    }
    case 'sigv4':
      return {
        credential_id: s.credentialId,
        field: s.field || 'secret_access_key',
        scheme: 'aws-sigv4',
        region: s.region.trim() || 'us-east-1',
        service: s.service.trim() || 'execute-api',
        access_key_id: trimmed_or_none(s.accessKeyId),
      };
    case 'digest':
      return { credential_id: s.credentialId, field: s.field || 'password', scheme: 'digest', username: trimmed_or_none(s.digestUser) };
    default:
      return null;
  }
}

export function authcode_spec(s: EditorState): Json | null {
  const c = s.authcode;
  if (s.authKind !== 'authcode' || c.authUrl.trim() === '' || c.tokenUrl.trim() === '' || c.clientId.trim() === '') return null;
  return {
    auth_url: c.authUrl.trim(),
    token_url: c.tokenUrl.trim(),
    client_id: c.clientId.trim(),
    scope: trimmed_or_none(c.scope),
    client_secret: c.credentialId === '' ? null : { credential_id: c.credentialId, field: c.field || 'client_secret' },
  };
}

function oauth_draft(s: EditorState): Json | null {
  const o = s.oauth;
  if (s.authKind !== 'oauth2' || o.tokenUrl === '' || o.clientId === '' || o.credentialId === '') return null;
  return {
    token_url: o.tokenUrl,
    client_id: o.clientId,
    client_secret: { credential_id: o.credentialId, field: o.field },
    scope: trimmed_or_none(o.scope),
    client_auth: o.clientAuth,
  };
}

/** True when the body travels as multipart parts. */
export const multipart_in_force = (s: EditorState) => s.bodyType === 'multipart' && s.method !== 'GET';

/** The saved request the editor stands for, key by key in the stored order. */
export function draft_from_editor(s: EditorState): Record<string, unknown> {
  const get = s.method === 'GET';
  const noBody = get || s.bodyType === 'none' || s.bodyType === 'multipart' || s.body === '';
  return {
    method: s.method,
    url: s.url,
    headers: named(s.headers),
    params: named(s.params),
    body: noBody ? null : s.body,
    body_type: get ? 'none' : s.bodyType,
    auth: own_auth_spec(s),
    bearer: s.authKind === 'bearer' && s.bearer.trim() !== '' ? s.bearer : null,
    basic_auth: s.authKind === 'basic' && (s.basicUser !== '' || s.basicPass !== '') ? { username: s.basicUser, password: s.basicPass } : null,
    captures: s.captures.filter(is_usable_capture),
    parts: s.bodyType === 'multipart' ? s.parts : null,
    oauth2: oauth_draft(s),
    authcode: authcode_spec(s),
    mtls: s.authKind === 'mtls' && s.mtlsId !== '' ? { credential_id: s.mtlsId } : null,
    // Absent (undefined) unless No Auth refuses inheritance, so a save over a refusing request clears it.
    inherit_auth: s.authKind === 'none' && s.inheritable === true ? false : undefined,
    settings: s.settings,
    docs: trimmed_or_none(s.docs),
    viz_template: trimmed_or_none(s.vizTemplate),
    prerequest_script: trimmed_or_none(s.preScript),
    test_script: trimmed_or_none(s.testScript),
  };
}

/** What a save writes: the fields the editor owns, for the request of that id (its name and examples are kept elsewhere). */
export function own_fields(id: string, s: EditorState): EditorFields {
  return { id, ...draft_from_editor(s) } as EditorFields;
}

/** The unsaved request to hand to the tab, or null while the editor matches what was loaded. */
export function draft_of(loaded: SavedRequest, s: EditorState, inherited: InheritedAuth | null): SavedRequest | null {
  const now = draft_from_editor(s);
  const before = draft_from_editor(load_editor(loaded, inherited));
  if (JSON.stringify(now) === JSON.stringify(before)) return null;
  return { ...loaded, ...now, examples: s.examples } as SavedRequest;
}

/** The multipart parts a send carries: named text parts and named file parts with a file. */
export function sendable_parts(parts: readonly FormPart[]): FormPart[] {
  return parts.filter((p) => p.name.trim() !== '' && (p.kind === 'text' || (p.file_path ?? '').trim() !== ''));
}

/** The names of the named file parts that have no file chosen, in order. */
export function parts_without_file(parts: readonly FormPart[]): string[] {
  return parts.filter((p) => p.name.trim() !== '' && p.kind === 'file' && (p.file_path ?? '').trim() === '').map((p) => p.name);
}

export const quoted_names = (names: readonly string[]) => names.map((n) => `"${n}"`).join(', ');

/** Why a send with file parts that have no file is refused: sent without them, the form would lack fields. */
export function missing_file_refusal(names: readonly string[]): string {
  const many = names.length > 1;
  return (
    `The form-data part${many ? 's' : ''} ${quoted_names(names)} ${many ? 'have' : 'has'} no file: ` +
    `choose ${many ? 'one for each' : 'one'} under Body, or remove ${many ? 'them' : 'it'}.`
  );
}

/** Counts shown after the request tabs' labels. */
export function named_count(rows: readonly Pair[]): number {
  return rows.filter(([name]) => name.trim() !== '').length;
}
