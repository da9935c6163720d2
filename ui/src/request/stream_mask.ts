// Masking of a text that grows while a body streams in. Scanning the whole
// text again for every piece would cost the square of its length, so each new
// piece is scanned together with the tail of what came before it (a secret
// that straddles two pieces is found whole in that overlap), and the findings
// so far mask the whole text.
import { mask_findings, scan_once, type SentinelFinding } from './sentinel';

/** How far back a new piece is scanned with what came before it: longer than any key or token. */
export const STREAM_OVERLAP = 64 * 1024;

export interface StreamMask {
  /** The text scanned so far. */
  text: string;
  findings: readonly SentinelFinding[];
  masked: string;
}

export const NO_STREAM_MASK: StreamMask = { text: '', findings: [], masked: '' };

/** The mask of `text`, carried on from the mask of an earlier text it begins with. */
export function grow_stream_mask(prev: StreamMask, text: string): StreamMask {
  if (text === prev.text) return prev;
  const grown = prev.text !== '' && text.length > prev.text.length && text.startsWith(prev.text);
  const from = grown ? Math.max(0, prev.text.length - STREAM_OVERLAP) : 0;
  const fresh = scan_once(from === 0 ? text : text.slice(from), 'display');
  let findings = grown ? prev.findings : [];
  const known = new Set(findings.map((f) => f.value));
  const added = fresh.filter((f) => !known.has(f.value));
  if (added.length > 0) findings = [...findings, ...added];
  return { text, findings, masked: mask_findings(text, findings, new Set()) };
}
