import { describe, expect, it } from 'vitest';
import { report_of, type RunResult } from './run_engine';
import { json_report_text, junit_text, seconds, xml_escape } from './run_reports';

const pass = (name: string, ms: number): RunResult => ({ name, method: 'GET', url: 'http://t/' + name, status: 200, durationMs: ms, ok: true, assertions: [{ name: 'expected 2xx/3xx, got 200', ok: true }] });

describe('JUnit text', () => {
  it('writes the whole document for a pass, a failed send and two failed captures', () => {
    const results: RunResult[] = [
      pass('list', 1234),
      { name: 'down', method: 'POST', url: 'http://t/down', status: 0, durationMs: 5, ok: false, assertions: [{ name: 'request sent', ok: false }], error: 'http error: refused' },
      {
        name: 'caps',
        method: 'GET',
        url: 'http://t/caps?a=1&b=2',
        status: 200,
        durationMs: 10,
        ok: false,
        assertions: [
          { name: 'expected 2xx/3xx, got 200', ok: true },
          { name: 'captured {{a}}', ok: false, detail: 'nothing at json:a' },
          { name: 'captured {{b}}', ok: false, detail: 'nothing at header:B' },
        ],
      },
    ];
    expect(junit_text(report_of("R&D's API", results, 3, [], false))).toBe(
      [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<testsuites tests="3" failures="2" time="1.249">',
        '  <testsuite name="R&amp;D&apos;s API" tests="3" failures="2" time="1.249">',
        '    <testcase name="list" classname="R&amp;D&apos;s API" time="1.234" />',
        '    <testcase name="down" classname="R&amp;D&apos;s API" time="0.005">',
        '      <failure message="request error: http error: refused">POST http://t/down',
        'status: 0',
        '- request sent: FAIL</failure>',
        '    </testcase>',
        '    <testcase name="caps" classname="R&amp;D&apos;s API" time="0.010">',
        '      <failure message="captured {{a}} — nothing at json:a; captured {{b}} — nothing at header:B">GET http://t/caps?a=1&amp;b=2',
        'status: 200',
        '- captured {{a}}: FAIL (nothing at json:a)',
        '- captured {{b}}: FAIL (nothing at header:B)</failure>',
        '    </testcase>',
        '  </testsuite>',
        '</testsuites>',
        '',
      ].join('\n'),
    );
  });

  it.each([
    ['the five entities', `a&b<c>"d"'e'`, false, 'a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;'],
    ['controls XML cannot hold are dropped', 'a\u0000b\u0008c\u001bd\uFFFEe', false, 'abcde'],
    ['lone surrogates are dropped, pairs kept', 'x\uD800y\uDC00z😀', false, 'xyz😀'],
    ['line breaks stay in content', 'a\nb\tc', false, 'a\nb\tc'],
    ['line breaks and tabs in attributes become references', 'a\nb\tc\rd', true, 'a&#10;b&#9;c&#13;d'],
  ])('escaping: %s', (_label, text, attribute, expected) => {
    expect(xml_escape(text, attribute)).toBe(expected);
  });

  it.each([
    [1234, '1.234'],
    [5, '0.005'],
    [0, '0.000'],
  ])('%i ms is %s s', (ms, text) => expect(seconds(ms)).toBe(text));
});

describe('JSON report text', () => {
  it('leaves out finalVars and the keys without a value, in the fixed order', () => {
    const text = json_report_text(report_of('API', [pass('a', 3)], 1, [['tok', 'x']], false));
    expect(text.endsWith('}\n')).toBe(true);
    const parsed = JSON.parse(text);
    expect(Object.keys(parsed)).toEqual(['collection', 'total', 'passed', 'failed', 'durationMs', 'results', 'stopped']);
    expect(Object.keys(parsed.results[0])).toEqual(['name', 'method', 'url', 'status', 'durationMs', 'ok', 'assertions']);
    expect(text).not.toContain('iteration');
    expect(text).toContain('\n  "collection": "API",');
  });
});
