// The names whose values are credentials: importers leave such headers and
// variables out, and the AI redaction hides their values wherever they stand.

/** Compared as whole names in any letter case. */
export const SECRET_HEADER_NAMES: readonly string[] = Object.freeze([
  'authorization',
  'x-api-key',
  'api-key',
  'apikey',
  'x-auth-token',
  'proxy-authorization',
  'cookie',
]);

export function is_secret_header_name(name: string): boolean {
  return SECRET_HEADER_NAMES.includes(name.trim().toLowerCase());
}

/** Query parameters and JSON keys whose values are credentials, compared in any letter case. */
export const SECRET_PARAMETER_NAMES: readonly string[] = Object.freeze([
  'access_token',
  'refresh_token',
  'id_token',
  'auth_token',
  'api_token',
  'private_token',
  'session_token',
  'token',
  'api_key',
  'apikey',
  'api-key',
  'key',
  'access_key',
  'secret_key',
  'secret',
  'client_secret',
  'password',
  'passwd',
  'pwd',
  'auth',
  'signature',
  'sig',
  'x-amz-signature',
  'x-amz-credential',
  'x-amz-security-token',
]);

/** A name as the lists compare it when it names a variable: lower case, without "-", "_", "." and blanks. */
const folded = (name: string) => name.toLowerCase().replace(/[-_.\s]/g, '');

const SECRET_VARIABLE_NAMES = new Set([...SECRET_HEADER_NAMES, ...SECRET_PARAMETER_NAMES, 'client_id'].map(folded));

/**
 * A variable whose name says it holds a credential: a secret header or
 * parameter name, or an OAuth client's id, written in any case, with "-", "_"
 * or in camel case alike (client_secret, clientSecret, Client-Secret).
 */
export function is_secret_variable_name(name: string): boolean {
  return SECRET_VARIABLE_NAMES.has(folded(name));
}
