// Display masking for what the console shows of sent requests and responses.
// The Secret Sentinel's full detector set replaces this when it lands; until
// then the common credential shapes are masked so that no token is shown.

const PATTERNS: RegExp[] = [
  /\b(Bearer|Basic|Digest)\s+[A-Za-z0-9._~+/=-]{6,}/g,
  /\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b/g,
  /\b(sk|pk|rk)_(live|test)_[A-Za-z0-9]{8,}\b/g,
  /\bgh[pousr]_[A-Za-z0-9]{20,}\b/g,
  /\bAKIA[0-9A-Z]{16}\b/g,
  /\bxox[abprs]-[A-Za-z0-9-]{10,}\b/g,
];

export function mask_for_display(text: string): string {
  let out = text;
  for (const p of PATTERNS) {
    out = out.replace(p, (_match, scheme?: string) =>
      typeof scheme === 'string' && /^(Bearer|Basic|Digest)$/.test(scheme) ? `${scheme} ••••••••` : '••••••••',
    );
  }
  return out;
}
