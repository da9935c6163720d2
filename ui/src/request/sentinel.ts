// The Secret Sentinel: finds credentials in responses and other shown texts and
// masks them. Nothing is sent anywhere by a scan.
import { display_failure } from '../bridge';
import type { Pair } from './pairs';

export interface SentinelFinding {
  label: string;
  value: string;
  preview: string;
  where: string;
}

interface SentinelPattern {
  label: string;
  pattern: RegExp;
  /** How much of the match is scheme word and white space, not the secret. */
  value_of?: (match: string) => string;
}

const PEM_LABEL = '(?:[A-Z0-9 ]* )?PRIVATE KEY';

/** In the order they are applied; each finds every non-overlapping match, with no word boundary. */
export const SENTINEL_PATTERNS: readonly SentinelPattern[] = [
  {
    label: 'Private key',
    pattern: new RegExp(`-----BEGIN ${PEM_LABEL}-----[\\s\\S]*?-----END ${PEM_LABEL}-----`, 'g'),
  },
  { label: 'JWT', pattern: /eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g },
  { label: 'AWS access key', pattern: /AKIA[0-9A-Z]{16}/g },
  { label: 'GitHub token', pattern: /gh[posru]_[A-Za-z0-9]{30,}/g },
  { label: 'Slack token', pattern: /xox[baprs]-[A-Za-z0-9-]{10,}/g },
  { label: 'Google API key', pattern: /AIza[A-Za-z0-9_-]{35}/g },
  { label: 'OpenAI key', pattern: /sk-[A-Za-z0-9]{20,}/g },
  { label: 'Stripe live key', pattern: /(?:sk|rk)_live_[A-Za-z0-9]{16,}/g },
  {
    label: 'Bearer token',
    pattern: /[Bb]earer\s+[A-Za-z0-9._-]{24,}/g,
    value_of: (match) => match.replace(/^[Bb]earer\s+/, ''),
  },
];

const BULLETS = '•••••';

export function preview_of(value: string): string {
  return value.length <= 10 ? BULLETS : `${value.slice(0, 4)}…${value.slice(-4)}`;
}

function scan_uncached(text: string, where: string): SentinelFinding[] {
  const findings: SentinelFinding[] = [];
  for (const { label, pattern, value_of } of SENTINEL_PATTERNS) {
    for (const m of text.matchAll(pattern)) {
      const value = value_of ? value_of(m[0]) : m[0];
      findings.push({ label, value, preview: preview_of(value), where });
    }
  }
  return findings;
}

// The pane masks the same texts on every render, and a body may be large:
// scans are kept per text (and place), the most recently used last, within a
// budget of texts and of characters held.
const CACHE_TEXTS = 64;
const CACHE_CHARS = 64 * 1024 * 1024;
const cache = new Map<string, Map<string, readonly SentinelFinding[]>>();
let cached_chars = 0;

function cached_scan(text: string, where: string): readonly SentinelFinding[] | undefined {
  const places = cache.get(text);
  if (places === undefined) return undefined;
  cache.delete(text);
  cache.set(text, places);
  return places.get(where);
}

function remember(text: string, where: string, findings: readonly SentinelFinding[]): void {
  if (text.length > CACHE_CHARS) return;
  let places = cache.get(text);
  if (places === undefined) {
    cache.set(text, (places = new Map()));
    cached_chars += text.length;
  }
  places.set(where, findings);
  for (const oldest of cache.keys()) {
    if (cache.size <= CACHE_TEXTS && cached_chars <= CACHE_CHARS) break;
    cache.delete(oldest);
    cached_chars -= oldest.length;
  }
}

/**
 * Every match of every pattern, pattern by pattern in table order, each in text
 * order. The same text and place answer the same (frozen) list again.
 */
export function scan_text(text: string | null | undefined, where: string): readonly SentinelFinding[] {
  if (!text) return [];
  const known = cached_scan(text, where);
  if (known !== undefined) return known;
  const findings = Object.freeze(scan_uncached(text, where).map((f) => Object.freeze(f)));
  remember(text, where, findings);
  return findings;
}

/** A scan of a text that is scanned only once (a piece of a stream): it is not kept. */
export function scan_once(text: string, where: string): SentinelFinding[] {
  return text === '' ? [] : scan_uncached(text, where);
}

/** Lets go of the kept scans (the body worker keeps none between bodies). */
export function forget_scans(): void {
  cache.clear();
  cached_chars = 0;
}

/** The header values, then the body; the first finding of each distinct value is kept. */
export function scan_response(headers: readonly Pair[], body: string | null | undefined): SentinelFinding[] {
  const all = [
    ...headers.filter(([name]) => name.trim() !== '').flatMap(([name, value]) => scan_text(value, `response header ${name.toLowerCase()}`)),
    ...scan_text(body, 'response body'),
  ];
  const seen = new Set<string>();
  return all.filter((f) => !seen.has(f.value) && (seen.add(f.value), true));
}

/** Replaces every occurrence of each finding's value that is not revealed, longest first, by its label and preview. */
export function mask_findings(
  text: string,
  findings: readonly SentinelFinding[],
  revealed: ReadonlySet<string>,
): string {
  if (text === '' || findings.length === 0) return text;
  const hidden = findings.filter((f) => !revealed.has(f.value)).sort((a, b) => b.value.length - a.value.length);
  let out = text;
  for (const f of hidden) out = out.split(f.value).join(`[${f.label} ${f.preview}]`);
  return out;
}

/** Masks a text that was never scanned as a response by scanning it on its own. */
export function mask_for_display(text: string, revealed: ReadonlySet<string>): string {
  return mask_findings(text, scan_text(text, 'display'), revealed);
}

export function sentinel_heading(count: number): string {
  return `Secret Sentinel — ${count} un-vaulted secret${count === 1 ? '' : 's'} in this response`;
}

/** The note of a response in which the native side hid values the vault lent for its send. */
export function hidden_note(count: number): string {
  return (
    `Borrowed value hidden — the server sent back what the vault lent for this send; ` +
    `${count} place${count === 1 ? ' shows' : 's show'} [borrowed value hidden] instead, here, in copies and in saved files.`
  );
}

/**
 * The vault calls a quarantine needs. The page has no command for them yet, so
 * the caller hands them in; this is the one place they are used.
 */
export interface QuarantineVault {
  list_vaults(): Promise<{ id: string }[]>;
  create_credential(vaultId: string, name: string, value: string, credentialType: null): Promise<string>;
}

export type QuarantineOutcome = { ok: true; value: string } | { ok: false; error: string };

/** Saves a finding's value as a new credential in the first vault. */
export async function quarantine(finding: SentinelFinding, vault: QuarantineVault): Promise<QuarantineOutcome> {
  try {
    const vaults = await vault.list_vaults();
    if (vaults.length === 0) return { ok: false, error: 'No vault available to quarantine into.' };
    await vault.create_credential(vaults[0].id, `vaviz: ${finding.label} (${finding.where})`, finding.value, null);
    return { ok: true, value: finding.value };
  } catch (e) {
    return { ok: false, error: display_failure(e) };
  }
}
