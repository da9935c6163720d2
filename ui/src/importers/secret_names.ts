// What the importers treat as a credential: header names that carry one, and
// the test for a value that is a placeholder rather than a literal.

/** Header names that carry a credential, compared as whole names in any letter case. */
export const SECRET_HEADER_NAMES: readonly string[] = [
  'authorization',
  'x-api-key',
  'api-key',
  'apikey',
  'x-auth-token',
  'proxy-authorization',
  'cookie',
];

export function is_secret_header(name: string): boolean {
  return SECRET_HEADER_NAMES.includes(name.toLowerCase());
}

/** "{{", at least one character other than "}", then "}}". */
export function has_placeholder(value: string): boolean {
  return /\{\{[^}]+\}\}/.test(value);
}
