// What changed between two responses of one tab: status, latency and, when
// both bodies are JSON, the paths added, removed or changed.
import { is_object, kind_of, parse_json, value_text, type JsonValue } from './json_values';
import { mask_for_display } from './sentinel';

export interface ResponseSummary {
  status: number;
  durationMs: number;
  body: string | null;
}

export interface DiffChange {
  path: string;
  from: string;
  to: string;
}

export interface DiffResult {
  statusFrom: number;
  statusTo: number;
  latencyFrom: number;
  latencyTo: number;
  latencyPct: number | null;
  added: string[];
  removed: string[];
  changed: DiffChange[];
  truncated: boolean;
  bodyComparable: boolean;
}

/** Once the three lists hold this many entries, no further pair is compared. */
export const DIFF_LIMIT = 60;
const SHOWN_CHARS = 40;

function entries(d: DiffResult): number {
  return d.added.length + d.removed.length + d.changed.length;
}

function shown(value: JsonValue): string {
  const chars = Array.from(value_text(value));
  return chars.length > SHOWN_CHARS ? chars.slice(0, SHOWN_CHARS).join('') + '…' : chars.join('');
}

function child_path(path: string, name: string): string {
  return path === '' ? name : `${path}.${name}`;
}

function has_own(o: object, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(o, name);
}

function compare(d: DiffResult, path: string, a: JsonValue, b: JsonValue): void {
  if (entries(d) >= DIFF_LIMIT) {
    d.truncated = true;
    return;
  }
  const at = path === '' ? '(root)' : path;
  const kind = kind_of(a);
  if (kind !== kind_of(b)) {
    d.changed.push({ path: at, from: kind, to: kind_of(b) });
  } else if (is_object(a) && is_object(b)) {
    for (const name of Object.keys(a)) {
      if (has_own(b, name)) compare(d, child_path(path, name), a[name], b[name]);
      else d.removed.push(child_path(path, name));
    }
    for (const name of Object.keys(b)) if (!has_own(a, name)) d.added.push(child_path(path, name));
  } else if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) d.changed.push({ path: `${path}.length`, from: String(a.length), to: String(b.length) });
  } else if (a !== b) {
    d.changed.push({ path: at, from: shown(a), to: shown(b) });
  }
}

/** Latency change in percent, rounded to the nearest integer with halves up; none when there was no earlier latency. */
function latency_pct(from: number, to: number): number | null {
  if (!(from > 0)) return null;
  const pct = Math.round(((to - from) * 100) / from);
  return pct === 0 ? 0 : pct; // never -0
}

export function diff_responses(previous: ResponseSummary, current: ResponseSummary): DiffResult {
  const d: DiffResult = {
    statusFrom: previous.status,
    statusTo: current.status,
    latencyFrom: previous.durationMs,
    latencyTo: current.durationMs,
    latencyPct: latency_pct(previous.durationMs, current.durationMs),
    added: [],
    removed: [],
    changed: [],
    truncated: false,
    bodyComparable: false,
  };
  const a = parse_json(previous.body);
  const b = parse_json(current.body);
  if (!a.ok || !b.ok) return d;
  d.bodyComparable = true;
  compare(d, '', a.value, b.value);
  return d;
}

export function has_changes(d: DiffResult): boolean {
  return d.statusFrom !== d.statusTo || entries(d) > 0;
}

export type DiffLine =
  | { kind: 'status'; label: 'Status'; text: string; warn: boolean }
  | { kind: 'latency'; label: 'Latency'; text: string }
  | { kind: 'note'; text: string }
  | { kind: 'added' | 'removed'; path: string }
  | { kind: 'changed'; text: string };

/** The Diff tab's lines, in order; changed values are masked for display. */
export function diff_lines(d: DiffResult, revealed: ReadonlySet<string>): DiffLine[] {
  const pct = d.latencyPct === null ? '' : ` (${d.latencyPct > 0 ? '+' : ''}${d.latencyPct}%)`;
  const lines: DiffLine[] = [
    { kind: 'status', label: 'Status', text: `${d.statusFrom} → ${d.statusTo}`, warn: d.statusFrom !== d.statusTo },
    { kind: 'latency', label: 'Latency', text: `${d.latencyFrom} ms → ${d.latencyTo} ms${pct}` },
  ];
  if (!d.bodyComparable) lines.push({ kind: 'note', text: "Bodies aren't both JSON — showing status & latency only." });
  for (const path of d.added) lines.push({ kind: 'added', path });
  for (const path of d.removed) lines.push({ kind: 'removed', path });
  for (const c of d.changed) {
    lines.push({
      kind: 'changed',
      text: `${c.path}: ${mask_for_display(c.from, revealed)} → ${mask_for_display(c.to, revealed)}`,
    });
  }
  if (d.truncated) lines.push({ kind: 'note', text: '…more changes not shown.' });
  if (!has_changes(d)) lines.push({ kind: 'note', text: 'No changes since the last run.' });
  return lines;
}
