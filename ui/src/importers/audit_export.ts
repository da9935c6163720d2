// The console's entries as audit files: CSV, JSON and a plain-text log, oldest first.
import type { LogEntry } from '../feedback/console_model';

/** The console keeps entries newest first; every audit file reads oldest first. */
const oldest_first = (entries: readonly LogEntry[]) => [...entries].reverse();

/**
 * Characters an XML or CSV reader cannot take (C0 controls other than tab, line
 * feed and carriage return, lone surrogates, U+FFFE and U+FFFF) are dropped.
 */
export function printable(text: string): string {
  return text.replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '');
}

const cell = (v: string | number | undefined) => `"${printable(v === undefined ? '' : String(v)).replace(/"/g, '""')}"`;

export function audit_csv(entries: readonly LogEntry[]): string {
  const rows = [['timestamp', 'kind', 'tag', 'credential', 'status', 'message'].map(cell).join(',')];
  for (const e of oldest_first(entries)) rows.push([e.at, e.kind, e.tag, e.strong, e.status, e.message].map(cell).join(','));
  return rows.join('\n');
}

export function audit_json(entries: readonly LogEntry[]): string {
  const list = oldest_first(entries).map((e) => ({
    at: e.at,
    kind: e.kind,
    tag: e.tag,
    credential: e.strong ?? null,
    status: e.status ?? null,
    message: e.message,
  }));
  return JSON.stringify(list, null, 2);
}

function head_line(e: LogEntry): string {
  const parts = [e.at, e.kind.toUpperCase(), e.tag];
  if (e.status !== undefined) parts.push(String(e.status));
  if (e.strong) parts.push(e.strong);
  parts.push(e.message);
  return parts.join(' · ');
}

function entry_text(e: LogEntry): string {
  const d = e.detail;
  if (!d) return head_line(e);
  const lines = [head_line(e), '', `${d.method} ${d.url}`];
  for (const [name, value] of d.reqHeaders ?? []) lines.push(`${name}: ${value}`);
  if (d.reqBody) lines.push('', 'Request body:', d.reqBody);
  const duration = d.durationMs !== undefined && d.durationMs !== null ? ` · ${d.durationMs} ms` : '';
  lines.push('', `--- Response · ${d.status ?? ''}${duration} ---`);
  for (const [name, value] of d.respHeaders ?? []) lines.push(`${name}: ${value}`);
  if (d.respBody !== undefined && d.respBody !== null) lines.push('', 'Response body:', d.respBody);
  return lines.join('\n');
}

export function audit_log(entries: readonly LogEntry[]): string {
  const separator = '\n\n' + '='.repeat(80) + '\n\n';
  return (
    oldest_first(entries)
      .filter((e) => e.tag !== 'SYNC')
      .map(entry_text)
      .join(separator) + '\n'
  );
}
