// The response pane rendered to markup: the streaming view, the windowed
// body, masking under the Sentinel and the tabs a response offers.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { HttpResponse } from './response_files';
import { example_name, new_example } from './ResponseExamples';
import { ResponsePane } from './ResponsePane';
import { scan_response } from './sentinel';

const noop = () => undefined;
type PaneProps = Parameters<typeof ResponsePane>[0];
const BASE: PaneProps = {
  stream: null,
  response: null,
  collapsed: false,
  onCollapsed: noop,
  sent: null,
  findings: [],
  revealed: new Set<string>(),
  onReveal: noop,
  checks: [],
  diff: null,
  borrowLabel: null,
  tab: 'body',
  onTab: noop,
  vizTemplate: '',
  onVizTemplate: noop,
  onCopy: noop,
  onDownload: noop,
  onSaveLog: noop,
  examples: [],
  canSaveExample: false,
  onSaveExample: noop,
  onViewExample: noop,
  onRenameExample: noop,
  onDuplicateExample: noop,
  onDeleteExample: noop,
  quarantine: { vaulted: new Set<string>(), moving: new Set<string>(), move: noop },
  terminalHosts: [],
  onTerminal: noop,
};

const pane = (props: Partial<PaneProps>) =>
  renderToStaticMarkup(createElement(ResponsePane, { ...BASE, ...props } as never));

const text = (html: string) => html.replace(/<[^>]+>/g, '').replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>');

describe('the streaming view', () => {
  it('shows the complete events of an event stream and its progress', () => {
    const html = pane({ stream: { text: 'data: one\n\ndata: tw', pieces: ['data: one\n\ndata: tw'], received: 20, total: 2048, sse: true, status: 200, done: false } });
    expect(text(html)).toContain('Live event stream200Received 20 B of 2 KB');
    expect(html).toContain('style="width:1%"');
    expect(text(html)).toMatch(/<?one$/);
    expect(text(html)).not.toContain('tw');
  });

  it('masks a secret split between two pieces of a plain stream', () => {
    const key = 'AKIA' + 'IOSFODNN7EXAMPLE';
    const pieces = ['{"k":"' + key.slice(0, 9), key.slice(9) + '"}'];
    const html = pane({ stream: { text: pieces.join(''), pieces, received: 30, total: null, sse: false, status: 200, done: false } });
    expect(text(html)).toContain('{"k":"[AWS access key AKIA…MPLE]"}');
    expect(text(html)).not.toContain(key);
  });

  it('waits for the first bytes with an indeterminate bar', () => {
    const html = pane({ stream: { text: '', pieces: [], received: 0, total: null, sse: false, status: 0, done: false } });
    expect(text(html)).toBe('Streaming responseReceived 0 BWaiting for the first bytes…');
    expect(html).toContain('streambar indeterminate');
  });
});

describe('the body', () => {
  const body = (lines: number): HttpResponse => ({
    status: 200,
    headers: [['Content-Type', 'text/plain']],
    body: Array.from({ length: lines }, (_, i) => `l${i}`).join('\n'),
    duration_ms: 3,
  });

  it.each([
    [1200, false],
    [1201, true],
  ])('of %i lines is windowed: %s', (lines, windowed) => {
    const html = pane({ response: body(lines) });
    expect(html.includes('vscroll')).toBe(windowed);
    expect(html.includes(`Showing ${lines.toLocaleString('en-US')} lines in a scrolling window.`)).toBe(windowed);
  });

  it('masks what the Sentinel found and lists it above', () => {
    const token = 'ghp_abcdefghijklmnopqrstuvwxyz0123456789';
    const response: HttpResponse = { status: 200, headers: [['X-Token', token]], body: `{"t":"${token}"}`, duration_ms: 1 };
    const findings = scan_response(response.headers, response.body);
    const html = pane({ response, findings });
    expect(text(html)).toContain('Secret Sentinel — 1 un-vaulted secret in this response');
    expect(text(html)).toContain('"t": "[GitHub token ghp_…6789]"');
    expect(html).not.toContain(token);
    expect(text(pane({ response, findings, revealed: new Set([token]) }))).toContain(`"t": "${token}"`);
  });

  it('says a borrowed value was hidden where the native side masked one, and the Sentinel finds nothing in the mask', () => {
    const mask = '[borrowed value hidden]';
    for (const count of [1, 3]) {
      const response: HttpResponse = {
        status: 200,
        headers: [['x-echo', `authorization: Bearer ${mask}`], ['set-cookie', `echo=Bearer ${mask}`]],
        body: `GET /echo?k=${mask}\nAuthorization: Bearer ${mask}\n`,
        duration_ms: 1,
        hidden_values: count,
      };
      const findings = scan_response(response.headers, response.body);
      expect(findings).toEqual([]);
      const shown = text(pane({ response, findings }));
      expect(shown).toContain(count === 1 ? '1 place shows [borrowed value hidden] instead' : `${count} places show [borrowed value hidden] instead`);
      expect(shown).toContain('Borrowed value hidden — the server sent back what the vault lent for this send');
      expect(shown).not.toContain('un-vaulted');
      expect(shown).not.toContain('Quarantine');
    }
    expect(text(pane({ response: body(2) }))).not.toContain('Borrowed value hidden');
  });

  it('marks a value the editor moved into the vault, and holds the button of one being moved', () => {
    const token = 'ghp_abcdefghijklmnopqrstuvwxyz0123456789';
    const response: HttpResponse = { status: 200, headers: [], body: token, duration_ms: 1 };
    const findings = scan_response(response.headers, response.body);
    const marked = (quarantine: PaneProps['quarantine']) => pane({ response, findings, quarantine });
    expect(text(marked({ vaulted: new Set([token]), moving: new Set(), move: noop }))).toContain('in vault');
    expect(marked({ vaulted: new Set(), moving: new Set([token]), move: noop })).toMatch(/<button[^>]*disabled=""[^>]*>Quarantine → vault/);
  });

  it('offers an HTML body as a preview, and no preview for other types', () => {
    const html = (type: string) => text(pane({ response: { status: 200, headers: [['Content-Type', type]], body: '<p>hi</p>', duration_ms: 1 } }));
    expect(html('text/html; charset=utf-8')).toContain('PreviewRawCopy');
    expect(html('text/plain')).not.toContain('Preview');
  });

  it('offers the tabs the response has', () => {
    const response: HttpResponse = { status: 404, headers: [['Content-Type', 'application/json']], body: '{"a":1}', duration_ms: 1 };
    const tabs = (html: string) => Array.from(html.matchAll(/role="tab"[^>]*>([^<]*)</g), (m) => m[1]);
    expect(tabs(pane({ response }))).toEqual(['Body', 'Headers 1', 'Request', 'Visualize']);
    const checks = [{ name: 'a', passed: true }, { name: 'b', passed: false, error: 'x' }];
    const examples = [{ id: 'e', name: 'n', status: 200, headers: [], body: '', duration_ms: 0, at: '' }];
    expect(tabs(pane({ response: { ...response, body: 'x' }, checks, examples }))).toEqual(['Body', 'Headers 1', 'Request', 'Checks 1/2', 'Examples 1']);
    expect(pane({ response, borrowLabel: null })).not.toContain('auditstrip');
  });
});

describe('a binary body', () => {
  const bytes = (n: number) => Buffer.alloc(n, 0xa7).toString('base64');
  const sent = { method: 'GET', url: 'https://api.test/x', headers: [], body: null };
  it.each([
    ['image/png', 4093, '4 KB'],
    ['application/octet-stream', 1000, '1000 B'],
    ['application/octet-stream', 1022, '1022 B'],
    ['application/zip', 2 * 1024 * 1024, '2 MB'],
  ])('of type %s and %i bytes shows its decoded size, %s, in the header line and the Request tab', (type, n, size) => {
    const response: HttpResponse = { status: 200, headers: [['Content-Type', type]], body: '', body_base64: bytes(n), duration_ms: 1 };
    const head = text(pane({ response }));
    expect(head).toContain(`Size ${size}`);
    expect(head).not.toContain('Size 0 B');
    expect(text(pane({ response, sent, tab: 'request' }))).toContain(`Response ${size}`);
    if (!type.startsWith('image/')) expect(head).toContain(`Binary response (${size}, ${type})`);
  });
});

describe('examples', () => {
  it('are named by status and number, and a blank rename is "example"', () => {
    expect(new_example({ status: 201, headers: [], body: 'x', duration_ms: 4 }, 2)).toMatchObject({ name: '201 · example 3', status: 201, body: 'x', duration_ms: 4 });
    expect([example_name('  '), example_name(' ok ')]).toEqual(['example', 'ok']);
  });
});
