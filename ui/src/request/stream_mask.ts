// Masking of a text that grows while a body streams in. Scanning the whole
// text again for every piece would cost the square of its length, so each new
// piece is scanned together with the tail of what came before it (a secret
// that straddles two pieces is found whole in that overlap), and the findings
// so far mask the whole text. Until a secret turns up a stream is kept as the
// pieces it came in (`StreamPieces`), never joined: joining a growing text at
// every drawing copies it whole each time.
import type { LineIndex, TextLike } from '../appearance/virtual_window';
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

/** A streamed text as the pieces it came in, with where its lines begin and the findings so far. */
export interface StreamPieces {
  pieces: readonly string[];
  /** Where each piece begins in the whole text. */
  at: number[];
  length: number;
  /** Where each line begins in the whole text: the first `lines` entries. */
  starts: Uint32Array;
  lines: number;
  findings: readonly SentinelFinding[];
}

export const NO_STREAM_PIECES: StreamPieces = { pieces: [], at: [], length: 0, starts: Uint32Array.of(0), lines: 1, findings: [] };

/** The part [from, to) of the whole text, cut out of the pieces that hold it. */
export function pieces_slice(p: StreamPieces, from: number, to: number): string {
  let lo = 0;
  let hi = p.at.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (p.at[mid] <= from) lo = mid;
    else hi = mid - 1;
  }
  let out = '';
  for (let i = lo; i < p.pieces.length && p.at[i] < to; i++) out += p.pieces[i].slice(Math.max(0, from - p.at[i]), to - p.at[i]);
  return out;
}

/** The lines of the pieces, for the virtual view. */
export function pieces_index(p: StreamPieces): LineIndex<TextLike> {
  return { text: { length: p.length, slice: (from, to) => pieces_slice(p, from, to) }, starts: p.starts.subarray(0, p.lines) };
}

/** The pieces of a stream carried on from those of an earlier list it begins with (lists only grow). */
export function grow_stream_pieces(prev: StreamPieces, pieces: readonly string[]): StreamPieces {
  const n = prev.pieces.length;
  const grown = n <= pieces.length && (n === 0 || pieces[n - 1] === prev.pieces[n - 1]);
  if (!grown) return grow_stream_pieces(NO_STREAM_PIECES, pieces);
  if (n === pieces.length) return prev;
  let { length, starts, lines, findings } = prev;
  const at = n === 0 ? [] : prev.at;
  const p: StreamPieces = { ...prev, pieces, at };
  for (let i = n; i < pieces.length; i++) {
    const piece = pieces[i];
    const fresh = scan_once(pieces_slice({ ...p, length }, Math.max(0, length - STREAM_OVERLAP), length) + piece, 'display');
    const known = new Set(findings.map((f) => f.value));
    const added = fresh.filter((f) => !known.has(f.value) && (known.add(f.value), true));
    if (added.length > 0) findings = [...findings, ...added];
    for (let nl = piece.indexOf('\n'); nl !== -1; nl = piece.indexOf('\n', nl + 1)) {
      if (lines === starts.length) {
        const more = new Uint32Array(starts.length * 2);
        more.set(starts);
        starts = more;
      }
      starts[lines++] = length + nl + 1;
    }
    at.push(length);
    length += piece.length;
  }
  return { pieces, at, length, starts, lines, findings };
}
