// The rules around a collection run that the window applies: the question
// before a run, its console lines, the outbound run reports and the webhook
// summary the outbound hooks receive (the webhook record itself is the
// tools' `webhooks.ts`).
import type { LogExtras, LogKind } from '../feedback/console_model';
import type { Collection } from '../workspace/document';
import { count_requests } from '../workspace/tree';
import type { WebhookConfig } from '../tools/webhooks';
import type { RunReport, RunResult } from './run_engine';

export type { InboundTrigger, OutboundHook, WebhookConfig } from '../tools/webhooks';

export interface LogLine {
  kind: LogKind;
  tag: string;
  message: string;
  extras: LogExtras;
}

/** With no environment selected, a collection that holds "{{" anywhere is run only after a question. */
export function needs_environment_question(collection: Collection, environmentSelected: boolean): boolean {
  return !environmentSelected && JSON.stringify(collection).includes('{{');
}

export function environment_question(name: string): string {
  return `No environment is selected, so {{variables}} in "${name}" won't resolve and its requests will likely fail. Run anyway?`;
}

export function run_start_line(collection: Collection, rows: number): string {
  const line = `${collection.name} · ${count_requests(collection)} request(s)`;
  return rows > 1 ? `${line} × ${rows} data rows` : line;
}

export function result_line(r: RunResult): LogLine {
  if (r.ok) return { kind: 'request', tag: r.method, message: `${r.name} · ${r.durationMs} ms`, extras: { status: r.status, ok: true } };
  const extras: LogExtras = { ok: false };
  if (r.status !== 0) extras.status = r.status;
  return { kind: 'error', tag: r.method, message: r.error !== undefined ? `${r.name} · ${r.error}` : r.name, extras };
}

/** The header line of the run report panel. */
export function report_heading(report: RunReport, running: boolean): string {
  const head = running
    ? `Running ${report.results.length}/${report.total}`
    : report.stopped
      ? `Stopped · ${report.passed}/${report.total} passed`
      : `Run results — ${report.passed}/${report.total} passed`;
  return report.failed > 0 ? `${head}, ${report.failed} failed` : head;
}

/** The summary each outbound hook receives, keys in this order. */
export function outbound_body(report: RunReport): string {
  const { collection, total, passed, failed, durationMs } = report;
  return JSON.stringify({ collection, total, passed, failed, durationMs });
}

export function outbound_urls(config: WebhookConfig | null | undefined): string[] {
  return (config?.outbound ?? []).map((h) => h.url).filter((url) => typeof url === 'string' && url.trim() !== '');
}

export type ScheduleStatus = 'passed' | 'failed';

/**
 * What a scheduled run leaves as the schedule's status: "failed" with any
 * failed result, and also when no run took place (the question was declined);
 * otherwise "passed".
 */
export function scheduled_status(report: RunReport | null): ScheduleStatus {
  return report === null || report.failed > 0 ? 'failed' : 'passed';
}
