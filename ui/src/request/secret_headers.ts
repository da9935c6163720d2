// The header names whose values are credentials: importers leave such headers
// out, and the AI redaction hides their values wherever they stand.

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
