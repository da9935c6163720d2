// The two report texts of a finished run: JUnit XML for continuous
// integration and the JSON report.
import type { RunReport, RunResult } from './run_engine';

// Characters XML 1.0 does not allow at all: controls other than tab, line feed
// and carriage return, lone surrogates, U+FFFE and U+FFFF. They are dropped.
const NOT_XML = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

const xml_chars = (text: string) => text.replace(NOT_XML, (c) => (c.length === 2 ? c : ''));

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

/**
 * The text escaped for XML: the five entities, characters XML cannot hold
 * dropped, and in an attribute the line breaks and tabs as character
 * references, so that a reader keeps them instead of turning them into blanks.
 */
export function xml_escape(text: string, attribute = false): string {
  const clean = xml_chars(text).replace(/[&<>"']/g, (c) => ENTITIES[c]);
  if (!attribute) return clean.replace(/\r/g, '&#13;');
  return clean.replace(/\t/g, '&#9;').replace(/\n/g, '&#10;').replace(/\r/g, '&#13;');
}

export function seconds(ms: number): string {
  return (ms / 1000).toFixed(3);
}

function failed_assertions(r: RunResult) {
  return r.assertions.filter((a) => !a.ok);
}

export function failure_message(r: RunResult): string {
  if (r.error !== undefined) return `request error: ${r.error}`;
  return failed_assertions(r)
    .map((a) => (a.detail !== undefined ? `${a.name} — ${a.detail}` : a.name))
    .join('; ');
}

function failure_lines(r: RunResult): string[] {
  return [
    `${r.method} ${r.url}`,
    `status: ${r.status}`,
    ...failed_assertions(r).map((a) => `- ${a.name}: FAIL` + (a.detail !== undefined ? ` (${a.detail})` : '')),
  ];
}

function testcase(r: RunResult, classname: string): string[] {
  const open = `    <testcase name="${xml_escape(r.name, true)}" classname="${classname}" time="${seconds(r.durationMs)}"`;
  if (r.ok) return [open + ' />'];
  return [
    open + '>',
    `      <failure message="${xml_escape(failure_message(r), true)}">${xml_escape(failure_lines(r).join('\n'))}</failure>`,
    '    </testcase>',
  ];
}

export function junit_text(report: RunReport): string {
  const name = xml_escape(report.collection, true);
  const counts = `tests="${report.total}" failures="${report.failed}" time="${seconds(report.durationMs)}"`;
  return (
    [
      '<?xml version="1.0" encoding="UTF-8"?>',
      `<testsuites ${counts}>`,
      `  <testsuite name="${name}" ${counts}>`,
      ...report.results.flatMap((r) => testcase(r, name)),
      '  </testsuite>',
      '</testsuites>',
    ].join('\n') + '\n'
  );
}

function result_record(r: RunResult) {
  return {
    name: r.name,
    method: r.method,
    url: r.url,
    status: r.status,
    durationMs: r.durationMs,
    ok: r.ok,
    assertions: r.assertions.map((a) => ({ name: a.name, ok: a.ok, detail: a.detail })),
    error: r.error,
    iteration: r.iteration,
  };
}

/** The report without its final variables, keys in their fixed order, two-blank indent, a closing line feed. */
export function json_report_text(report: RunReport): string {
  const record = {
    collection: report.collection,
    total: report.total,
    passed: report.passed,
    failed: report.failed,
    durationMs: report.durationMs,
    results: report.results.map(result_record),
    stopped: report.stopped,
  };
  return JSON.stringify(record, null, 2) + '\n';
}
