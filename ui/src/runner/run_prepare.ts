// How a collection run turns one saved request into the RequestSpec it sends:
// the run's own counterpart of the editor's send, without scripts, streaming,
// proxy or files (a request with a form-data file part is refused).
import type { Json } from '../bridge';
import { effective_settings, request_layer, request_settings, spec_settings, timeout_inherited, type ScopeDefaults } from '../request/effective_settings';
import { append_query, content_type_for } from '../request/encoding';
import { parts_of, quoted_names } from '../request/editor_model';
import { header_named } from '../request/pairs';
import { merge_scopes } from '../request/placeholders';
import { basic_vault_check, body_resolver, resolved_parts, send_resolver, used_secret_vars } from '../request/send_spec';
import { split_secret_vars } from '../request/vault_refs';
import type { Collection, Folder, Pair, SavedRequest } from '../workspace/document';
import { inherited_auth, inherits_auth, variable_layers } from '../workspace/tree';
import { basic_header_value } from './basic_auth';

export interface RunDefaults {
  app: ScopeDefaults | null;
  environment: ScopeDefaults | null;
}

/** What one request of a run is prepared with besides the request and its place in the tree. */
export interface RunScope {
  globals: readonly Pair[];
  envVars: readonly Pair[];
  environmentId: string | null;
  row: readonly Pair[];
  captured: readonly Pair[];
  defaults: RunDefaults;
}

const present = (text: string | null | undefined): text is string => typeof text === 'string' && text.trim() !== '';

function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Globals, collection, folders from the outermost, environment, data row, captured so far: a later non-empty value wins. */
export function run_variables(collection: Collection, path: readonly Folder[], scope: RunScope): Pair[] {
  return merge_scopes(scope.globals, ...variable_layers(collection, [...path]), scope.envVars, scope.row, scope.captured);
}

/** The Authorization value of the request's own or inherited credentials; throws for Basic credentials it must refuse. */
function authorization(req: SavedRequest, collection: Collection, path: readonly Folder[], fill: (t: string) => string, secretNames: ReadonlySet<string>): string | null {
  const inherited = inherits_auth(req) ? inherited_auth(collection, [...path]) : { bearer: null, basic: null, vault: null };
  const own_basic = req.basic_auth ?? null;
  const bearer = present(req.bearer) ? req.bearer : own_basic === null && req.auth === null ? inherited.bearer : null;
  const basic = own_basic ?? (!present(req.bearer) && req.auth === null && !present(inherited.bearer) ? inherited.basic : null);
  if (present(bearer)) return 'Bearer ' + fill(bearer);
  if (basic === null) return null;
  const [user, pass] = [fill(basic.username), fill(basic.password)];
  const refused = basic_vault_check(user, pass, secretNames);
  if (refused !== null) throw new Error(refused);
  return basic_header_value(user, pass);
}

function oauth2_copy(spec: unknown, fill: (t: string) => string): Json | null {
  if (!is_object(spec)) return null;
  const copy: Record<string, unknown> = { ...spec };
  for (const key of ['token_url', 'client_id', 'scope']) {
    if (typeof copy[key] === 'string') copy[key] = fill(copy[key] as string);
  }
  return copy as Json;
}

/**
 * Why a run refuses a request with form-data file parts: a run sends no files,
 * and without them the form would go out lacking those fields.
 */
export function run_file_refusal(names: readonly string[]): string {
  const many = names.length > 1;
  return (
    `The form-data part${many ? 's' : ''} ${quoted_names(names)} ${many ? 'are file parts' : 'is a file part'}, ` +
    'and a collection run sends no files: send this request from the request editor.'
  );
}

/** The text values of the parts a run sends, where a vault-held placeholder may stand. */
const part_values = (parts: Json[] | null): (string | undefined)[] => (parts ?? []).map((p) => (p as { value?: string }).value);

/** The request as the run sends it; throws (a failed result) when it cannot be prepared. */
export function run_request_spec(req: SavedRequest, collection: Collection, path: readonly Folder[], scope: RunScope): Record<string, Json> {
  const { plain, secret } = split_secret_vars(run_variables(collection, path, scope));
  // The editor's resolver: vault-held placeholders are written without blanks, the only form the native side fills.
  const fill = send_resolver(plain, secret);

  const headers: Pair[] = req.headers.map(([name, value]) => [fill(name), fill(value)]);
  const multipart = req.body_type === 'multipart' && req.method.toUpperCase() !== 'GET';
  const saved_parts = multipart ? parts_of(req.parts) : [];
  const files = saved_parts.filter((p) => p.kind === 'file' && p.name.trim() !== '').map((p) => p.name);
  if (files.length > 0) throw new Error(run_file_refusal(files));
  const parts = multipart ? resolved_parts(saved_parts, fill) : null;
  const body =
    multipart || req.method.toUpperCase() === 'GET' || req.body === null || req.body === undefined || req.body === ''
      ? null
      : body_resolver(req.body_type ?? 'json', plain, secret)(req.body);
  if (body !== null && header_named(headers, 'Content-Type') === null) {
    const type = content_type_for(req.body_type ?? 'json');
    if (type !== null) headers.push(['Content-Type', type]);
  }

  const settings = effective_settings(scope.defaults.app, scope.defaults.environment, request_layer(request_settings(req.settings)));
  for (const h of settings.headers) {
    if (h.from !== 'request' && header_named(headers, h.name) === null) headers.push([h.name, fill(h.value)]);
  }

  if (header_named(headers, 'Authorization') === null) {
    const value = authorization(req, collection, path, fill, new Set(secret.map((v) => v.name)));
    if (value !== null) headers.push(['Authorization', value]);
  }

  const oauth2 = oauth2_copy(req.oauth2, fill);
  const url = append_query(
    fill(req.url),
    req.params.map(([name, value]) => [fill(name), fill(value)]),
  );
  const s = spec_settings(settings);
  const spec: Record<string, Json> = {
    method: req.method,
    url,
    headers,
    body,
    auth: oauth2 === null ? (req.auth as Json) : null,
    oauth2,
    secret_vars: used_secret_vars(secret, [url, ...headers.flat(), body, ...part_values(parts)]) as unknown as Json,
    mtls: is_object(req.mtls) ? (req.mtls as Json) : null,
    timeout_ms: s.timeout_ms,
    follow_redirects: s.follow_redirects,
    max_redirects: s.max_redirects,
    verify_tls: s.verify_tls,
    timeout_inherited: timeout_inherited(settings),
    guard_private_hosts: collection.shared === true,
  };
  if (parts !== null) spec.multipart = parts;
  if (collection.cookie_jar === true) spec.cookie_jar = `${collection.id}:${scope.environmentId ?? 'default'}`;
  return spec;
}
