// The AI redaction: what leaves for the model server has its secrets replaced.
// Rules run in a fixed order over the whole text, each for every match: the
// literal values the user marked secret, then the credential fields, tokens,
// keys and addresses, then the values of secret-named JSON keys and query
// parameters.
import { SECRET_HEADER_NAMES, SECRET_PARAMETER_NAMES } from '../request/secret_headers';

export const REDACTED = '[redacted]';

const escaped = (name: string) => name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const alternatives = (names: readonly string[]) => names.map(escaped).join('|');
const HEADERS = alternatives(SECRET_HEADER_NAMES);
const PARAMETERS = alternatives(SECRET_PARAMETER_NAMES);
// A value that an earlier rule already replaced is left as its marker.
const NOT_A_MARKER = '(?!\\[redacted)';

interface Rule {
  pattern: RegExp;
  replacement: string;
}

/** In the order they run. */
export const REDACTION_RULES: readonly Rule[] = Object.freeze([
  // A credential header, wherever its name stands (Set-Cookie too): the rest of its line.
  { pattern: new RegExp(`((?:${HEADERS})\\s*[:=]\\s*)(\\S[^\\n]*)`, 'gi'), replacement: `$1${REDACTED}` },
  { pattern: /eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}/g, replacement: '[redacted-jwt]' },
  { pattern: /AKIA[A-Z0-9]{16}/g, replacement: '[redacted-aws-key]' },
  {
    pattern: /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----/g,
    replacement: '[redacted-private-key]',
  },
  { pattern: /\b[A-Za-z0-9+/_-]{40,}={0,2}\b/g, replacement: '[redacted-token]' },
  { pattern: /([A-Za-z0-9])[A-Za-z0-9._%+-]*@([A-Za-z0-9.-]+)/g, replacement: '$1***@$2' },
  // "authorization": "Bearer …", "Set-Cookie": "…", "password": 1234
  {
    pattern: new RegExp(
      `("(?:(?:[^"\\\\\\n]*[-_])?(?:${HEADERS})|${PARAMETERS})"\\s*:\\s*)${NOT_A_MARKER}("(?:[^"\\\\\\n]|\\\\.)*"|[^\\s,}\\]]+)`,
      'gi',
    ),
    replacement: `$1"${REDACTED}"`,
  },
  // ?api_key=…&, and the same at the start of a line (a form body)
  {
    pattern: new RegExp(`((?:^|[?&;])(?:${PARAMETERS})=)${NOT_A_MARKER}([^&#\\s"']+)`, 'gim'),
    replacement: `$1${REDACTED}`,
  },
]);

/** Every occurrence of each value (longest first, so a value inside another goes with it). */
function without_values(text: string, values: readonly string[]): string {
  const distinct = [...new Set(values.filter((v) => v.trim() !== ''))].sort((a, b) => b.length - a.length);
  return distinct.reduce((t, value) => t.split(value).join(REDACTED), text);
}

/** The text with its secrets replaced; `secret_values` are the literal values of secret-marked variables. */
export function redact(text: string, secret_values: readonly string[] = []): string {
  if (text === '') return text;
  const first = without_values(text, secret_values);
  return REDACTION_RULES.reduce((t, { pattern, replacement }) => t.replace(pattern, replacement), first);
}
