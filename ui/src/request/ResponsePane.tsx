// The response pane: the streaming view while a send runs, then the response
// with its tabs. Secrets the Sentinel found are masked in every view unless
// the user reveals them.
import { useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { REQUEST_FLOOR, RESPONSE_HEIGHT } from '../appearance/layouts';
import { useDrawerRoom } from '../appearance/pane_order';
import { VerticalResizer } from '../appearance/VerticalResizer';
import { VirtualCode } from '../appearance/VirtualCode';
import { has_long_line, index_lines, index_rows, is_windowed, line_count, line_end, type LineIndex, type TextLike } from '../appearance/virtual_window';
import { ContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { is_event_stream, parse_sse_events } from './body_format';
import { NO_MATCHES, find_index, matching_line_numbers, matching_lines } from './body_find';
import { find_off_thread, off_thread, prepare_find } from './body_worker';
import { json_path_query } from './json_path';
import { text_string } from './json_lines';
import { parse_json } from './json_values';
import { preview_document, preview_note } from './preview_document';
import { header_named } from './pairs';
import { body_size, size_text, type HttpResponse, type SentRequest } from './response_files';
import { ResponseExamples, type ResponseExample } from './ResponseExamples';
import { diff_lines, has_changes, type DiffResult } from './response_diff';
import type { ScriptCheck } from './send_request';
import { hidden_note, mask_findings, mask_for_display, sentinel_heading, type SentinelFinding } from './sentinel';
import { NO_STREAM_MASK, NO_STREAM_PIECES, grow_stream_mask, grow_stream_pieces, pieces_index, type StreamMask, type StreamPieces } from './stream_mask';
import type { Quarantine } from './use_quarantine';
import { useShapedBody, type ShapedBody } from './use_shaped_body';
import { Visualizer } from './Visualizer';

export interface StreamView {
  text: string;
  /** The text as it came, a piece per drawing: a long stream is drawn from them, never joined. */
  pieces: readonly string[];
  received: number;
  total: number | null;
  sse: boolean;
  status: number;
  done: boolean;
}

export type ResponseTab = 'body' | 'headers' | 'request' | 'diff' | 'checks' | 'examples' | 'visualize' | 'ai';

export const WINDOWED_LINES = 1200;
/** A streamed text longer than this is drawn windowed whatever its line count. */
const STREAM_PLAIN_CHARS = 256 * 1024;
/** A body longer than this is drawn windowed even on few lines (one long line would hold the page). */
const PLAIN_BODY_CHARS = 1024 * 1024;
/** How far left of the More button's right edge its menu begins. */
const MORE_WIDTH = 250;

interface Props {
  /** The AI tab's content for the request as sent and the response shown (drawn by another area). */
  ai?: (sent: SentRequest, response: HttpResponse) => ReactNode;
  /** Beside the request (the side split): the pane fills its column and has no height of its own. */
  side?: boolean;
  /** How readily the pane gives way when the window is short (its flex-shrink); 1 unless told. */
  giveWay?: number;
  stream: StreamView | null;
  response: HttpResponse | null;
  sent: SentRequest | null;
  findings: SentinelFinding[];
  revealed: Set<string>;
  onReveal: (value: string, on: boolean) => void;
  checks: ScriptCheck[];
  diff: DiffResult | null;
  borrowLabel: string | null;
  tab: ResponseTab;
  onTab: (tab: ResponseTab) => void;
  vizTemplate: string;
  onVizTemplate: (t: string) => void;
  onCopy: () => void;
  onDownload: () => void;
  onSaveLog: () => void;
  examples: ResponseExample[];
  /** Examples can be saved: the request is saved in a collection. */
  canSaveExample: boolean;
  onSaveExample: () => void;
  onViewExample: (example: ResponseExample) => void;
  onRenameExample: (example: ResponseExample, name: string) => void;
  onDuplicateExample: (example: ResponseExample) => void;
  onDeleteExample: (example: ResponseExample) => void;
  /** Folded down to its head line; the editor keeps it, since the split's layout follows it, and opens it again at every response. */
  collapsed: boolean;
  onCollapsed: (collapsed: boolean) => void;
  /** The Sentinel's quarantine, kept by the editor for as long as it lives. */
  quarantine: Quarantine;
  /** Hosts an audited terminal may be opened to. */
  terminalHosts: string[];
  onTerminal: (host: string) => void;
}

function Badge({ status }: { status: number }) {
  return <span className={'status ' + (status >= 400 ? 'err' : 'ok')}>{status}</span>;
}

/**
 * The streamed text, masked; a long one in the windowed view, so each piece
 * costs a screen, not the whole text. A plain stream is drawn from its pieces
 * until a secret turns up; events, and a stream with a secret, from the whole
 * text masked.
 */
function StreamBody({ stream }: { stream: StreamView }) {
  const { text, sse } = stream;
  const mask = useRef<StreamMask>(NO_STREAM_MASK);
  const kept = useRef<StreamPieces>(NO_STREAM_PIECES);
  const events = useMemo(() => (sse ? parse_sse_events(text, false).join('\n') : null), [text, sse]);
  if (events === null) kept.current = grow_stream_pieces(kept.current, stream.pieces);
  const whole = events !== null || kept.current.findings.length > 0;
  if (whole) mask.current = grow_stream_mask(mask.current, events ?? text);
  const shown = whole ? mask.current.masked : null;
  const length = shown === null ? kept.current.length : shown.length;
  const pieces = kept.current;
  const plain =
    length <= STREAM_PLAIN_CHARS &&
    !is_windowed(shown === null ? pieces.lines : line_count(shown)) &&
    !has_long_line(shown === null ? pieces_index(pieces) : index_lines(shown));
  const rows = useMemo(() => (plain ? null : index_rows(shown === null ? pieces_index(pieces) : index_lines(shown))), [plain, shown, pieces]);
  if (length === 0) return <pre className="code respbody">{sse ? 'Waiting for the first event…' : 'Waiting for the first bytes…'}</pre>;
  if (rows === null) return <pre className="code respbody">{shown ?? text}</pre>;
  return (
    <div className="respbody virt">
      <VirtualCode rows={rows} />
    </div>
  );
}

function Streaming({ stream }: { stream: StreamView }) {
  const pct = stream.total ? Math.min(100, Math.floor((stream.received / stream.total) * 100 + 0.5)) : null;
  return (
    <div className="streamview">
      <div className="resphead">
        <b>{stream.sse ? 'Live event stream' : 'Streaming response'}</b>
        {stream.status > 0 && <Badge status={stream.status} />}
        <span className="faint">
          Received {size_text(stream.received)}
          {stream.total ? ` of ${size_text(stream.total)}` : ''}
        </span>
      </div>
      <div className={'streambar' + (pct === null ? ' indeterminate' : '')}>
        <div style={{ width: pct === null ? undefined : `${pct}%` }} />
      </div>
      <StreamBody stream={stream} />
    </div>
  );
}

function SentinelPanel({ findings, revealed, onReveal, quarantine }: Pick<Props, 'findings' | 'revealed' | 'onReveal' | 'quarantine'>) {
  return (
    <div className="sentinel">
      <div className="sentinel-head">{sentinel_heading(findings.length)}</div>
      {findings.map((f) => {
        const shown = revealed.has(f.value);
        return (
          <div className="sentinel-row" key={f.value}>
            <b>{f.label}</b>
            <span className="faint">{f.where}</span>
            <span className="mono">{shown ? f.value : f.preview}</span>
            <button type="button" className="linklike" title={shown ? 'Hide this value again' : 'Show this value in full until the next send'} onClick={() => onReveal(f.value, !shown)}>
              {shown ? 'Hide' : 'Reveal'}
            </button>
            {quarantine.vaulted.has(f.value) ? (
              <span className="invault">in vault</span>
            ) : (
              <button type="button" className="ghost" title="Save this secret to your vault" disabled={quarantine.moving.has(f.value)} onClick={() => quarantine.move(f)}>
                Quarantine → vault
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

/** A body shown as a page: the Content-Type names HTML. */
export function is_html(type: string | null | undefined): boolean {
  return (type ?? '').includes('html');
}

/** The shown text of a body: pretty printed (once shaped) or raw, or the JSON path's result; the lines when they are known. */
function useBodyText(masked: string, shaped: ShapedBody, pretty: boolean, isJson: boolean, path: string): { text: TextLike; lines: LineIndex<TextLike> | null; pathError: boolean } {
  const query = useMemo(() => (isJson && path.trim() !== '' ? json_path_query(masked, path) : null), [masked, isJson, path]);
  if (query !== null) return { text: query.text, lines: null, pathError: !query.ok };
  if (pretty && shaped.pretty !== null) return { text: shaped.pretty, lines: shaped.lines, pathError: false };
  return { text: masked, lines: null, pathError: false };
}

interface Found {
  /** The numbers of the lines shown, or null for every line. */
  picked: Uint32Array | null;
  /** The worker has not yet answered the find as it stands. */
  pending: boolean;
}

/**
 * The lines shown for a find: every line of the text when it is empty, else
 * the lines that hold it. A small text is lowered here, once per text; a large
 * one is searched in the body worker, and until it answers the lines of the
 * last find of the same text stay shown.
 */
function useFoundLines(index: LineIndex<TextLike>, find: string): Found {
  const there = off_thread(index.text);
  const lowered = useMemo(() => (there || find === '' ? null : find_index(text_string(index.text))), [there, index, find === '']);
  const here = useMemo(() => (lowered === null ? null : matching_line_numbers(lowered, find)), [lowered, find]);
  const [answer, setAnswer] = useState<{ index: LineIndex<TextLike>; find: string; picked: Uint32Array } | null>(null);
  useEffect(() => {
    if (!there || find === '') return;
    let live = true;
    void find_off_thread(index.text, find).then((picked) => live && setAnswer({ index, find, picked }));
    return () => {
      live = false;
    };
  }, [there, index, find]);
  if (find === '') return { picked: null, pending: false };
  if (here !== null) return { picked: here, pending: false };
  const same = answer !== null && answer.index === index;
  return { picked: same ? answer.picked : null, pending: !same || answer.find !== find };
}

/** The characters of the lines shown, line feeds not counted. */
function shown_chars(index: LineIndex<TextLike>, picked: Uint32Array | null): number {
  if (picked === null) return index.text.length - (index.starts.length - 1);
  let n = 0;
  for (const line of picked) n += line_end(index, line) - index.starts[line];
  return n;
}

interface BodyProps {
  response: HttpResponse;
  masked: string;
  shaped: ShapedBody;
  pretty: boolean;
  /** An HTML body is shown as a page in a sealed frame. */
  preview: boolean;
}

// The page runs no script and reaches nothing of this window: every sandbox
// restriction holds. It is drawn from a document bounded in size and in copies.
export function HtmlPreview({ masked }: { masked: string }) {
  const doc = useMemo(() => preview_document(masked), [masked]);
  const note = preview_note(doc);
  return (
    <>
      {note !== null && <div className="hint previewnote">{note}</div>}
      <iframe className="htmlpreview" title="HTML preview" sandbox="" srcDoc={doc.html} />
    </>
  );
}

function BodyView({ response: r, masked, shaped, pretty, preview }: BodyProps) {
  const [find, setFind] = useState('');
  const [path, setPath] = useState('');
  // The body of an image the view could not decode: shown as a binary body instead of an empty box.
  const [undecodable, setUndecodable] = useState<string | null>(null);
  const type = header_named(r.headers, 'content-type');
  const isJson = (type ?? '').includes('json') || /^\s*[[{]/.test(masked);
  const { text: whole, lines: given, pathError } = useBodyText(masked, shaped, pretty, isJson, path);
  const index = useMemo(() => given ?? index_lines(text_string(whole)), [whole, given]);
  const { picked, pending } = useFoundLines(index, find);
  const none = picked !== null && picked.length === 0;
  const count = picked === null ? index.starts.length : Math.max(1, picked.length);
  const windowed = useMemo(
    () => !none && (count > WINDOWED_LINES || shown_chars(index, picked) > PLAIN_BODY_CHARS || has_long_line(index, picked)),
    [none, count, index, picked],
  );
  const rows = useMemo(() => (windowed ? index_rows(index, picked) : null), [windowed, index, picked]);
  if (r.body_base64 !== undefined) {
    const image = (type ?? '').startsWith('image/') && undecodable !== r.body_base64;
    if (image) return <img className="respimage" alt="Response" src={`data:${type};base64,${r.body_base64}`} onError={() => setUndecodable(r.body_base64 ?? null)} />;
    return (
      <div className="hint">
        Binary response ({size_text(body_size(r))}, {type ?? 'unknown type'}) — use Save to download it.
      </div>
    );
  }
  if (preview && is_html(type)) return <HtmlPreview masked={masked} />;
  const findPending = pending ? '' : undefined;
  return (
    <>
      <div className="findbar respfind">
        <input
          placeholder="Find in response…"
          aria-label="Find in response"
          value={find}
          // A large text is handed to the worker as soon as a find is coming, so the first key finds at once.
          onFocus={() => off_thread(index.text) && prepare_find(index.text)}
          onChange={(e) => setFind(e.target.value)}
        />
        {isJson && (
          <input className={pathError ? 'field-err' : ''} placeholder="JSONPath e.g. $.items[*].name" aria-label="JSONPath" value={path} onChange={(e) => setPath(e.target.value)} />
        )}
      </div>
      {rows !== null ? (
        <>
          {count > WINDOWED_LINES && <div className="hint windownote windowednote">Showing {count.toLocaleString('en-US')} lines in a scrolling window. Find and Copy still cover the whole body.</div>}
          <div className="respbody virt" data-find-pending={findPending}>
            <VirtualCode rows={rows} />
          </div>
        </>
      ) : (
        <pre className="code respbody" data-find-pending={findPending}>
          {none ? NO_MATCHES : picked === null ? text_string(whole) : matching_lines(index, picked).join('\n')}
        </pre>
      )}
    </>
  );
}

function HeaderRows({ rows, mask }: { rows: [string, string][]; mask: (v: string) => string }) {
  return (
    <div className="hdrrows">
      {rows.map(([n, v], i) => (
        <div className="hdrrow" key={i}>
          <span className="mono hname">{n}</span>
          <span className="mono">{mask(v)}</span>
        </div>
      ))}
    </div>
  );
}

function DiffView({ diff, revealed }: { diff: DiffResult; revealed: Set<string> }) {
  return (
    <div className="diffview">
      {diff_lines(diff, revealed).map((line, i) => {
        switch (line.kind) {
          case 'status':
            return <div key={i} className={line.warn ? 'warn' : ''}><b>{line.label}</b> {line.text}</div>;
          case 'latency':
            return <div key={i}><b>{line.label}</b> {line.text}</div>;
          case 'note':
            return <div key={i} className="hint">{line.text}</div>;
          case 'added':
          case 'removed':
            return <div key={i} className={'diffline ' + line.kind}><b>{line.kind}</b> <span className="mono">{line.path}</span></div>;
          default:
            return <div key={i} className="diffline changed"><b>changed</b> <span className="mono">{line.text}</span></div>;
        }
      })}
    </div>
  );
}

/** The Visualize tab: the body parsed when the tab is shown. */
function VisualizeView({ masked, template, onTemplateChange }: { masked: string; template: string; onTemplateChange: (t: string) => void }) {
  const visual = useMemo(() => parse_json(masked), [masked]);
  return visual.ok ? <Visualizer data={visual.value} template={template} onTemplateChange={onTemplateChange} /> : null;
}

export function ResponsePane(props: Props) {
  const { stream, response, sent, findings, revealed, checks, diff, tab, onTab } = props;
  const { collapsed, onCollapsed: setCollapsed } = props;
  const [preview, setPreview] = useState(false);
  const [height, setHeight] = useState(RESPONSE_HEIGHT.start);
  // The drawer starts at its usual height whatever the window, and is drawn no taller than the room the window leaves it.
  const [pane, setPane] = useState<HTMLDivElement | null>(null);
  const room = useDrawerRoom(pane, REQUEST_FLOOR);
  const highest = Math.max(RESPONSE_HEIGHT.min, Math.min(RESPONSE_HEIGHT.max, room ?? RESPONSE_HEIGHT.max));
  const drawn = Math.min(height, highest);
  const [pretty, setPretty] = useState(true);
  const [more, setMore] = useState<{ x: number; y: number } | null>(null);
  // The body masked and shaped once a response (and mask), not at every drawing of the pane.
  const body = response?.body ?? '';
  const masked = useMemo(() => mask_findings(body, findings, revealed), [body, findings, revealed]);
  const recipe = useMemo(() => ({ body, findings, revealed }), [body, findings, revealed]);
  const shaped = useShapedBody(masked, response === null ? null : header_named(response.headers, 'content-type'), recipe);
  if (response === null) {
    if (stream !== null) return <div ref={setPane} className="resppane"><Streaming stream={stream} /></div>;
    return <div ref={setPane} className="resppane empty"><div className="hint">Send the request to see its response here.</div></div>;
  }
  const mask = (v: string) => mask_findings(v, findings, revealed);
  const type = header_named(response.headers, 'content-type');
  const passed = checks.filter((c) => c.passed).length;
  const changes = diff === null ? 0 : diff.added.length + diff.removed.length + diff.changed.length + (diff.statusFrom !== diff.statusTo ? 1 : 0);
  const tabs: [ResponseTab, string, string][] = [
    ['body', 'Body', ''],
    ['headers', `Headers ${response.headers.length}`, ''],
    ['request', sent ? `Request ${sent.headers.length}` : 'Request', ''],
    ...(diff !== null ? [['diff', has_changes(diff) ? `Diff ${changes}` : 'Diff', has_changes(diff) ? 'warn' : ''] as [ResponseTab, string, string]] : []),
    ...(checks.length > 0 ? [['checks', `Checks ${passed}/${checks.length}`, passed === checks.length ? 'ok' : 'err'] as [ResponseTab, string, string]] : []),
    ...(props.examples.length > 0 ? [['examples', `Examples ${props.examples.length}`, ''] as [ResponseTab, string, string]] : []),
    ...(shaped.json ? [['visualize', 'Visualize', ''] as [ResponseTab, string, string]] : []),
    ...(props.ai && sent ? [['ai', 'AI', ''] as [ResponseTab, string, string]] : []),
  ];
  const shownTab = tabs.some(([t]) => t === tab) ? tab : 'body';
  const hosts = props.terminalHosts;
  const terminal = (h: string): MenuItem => ({ label: h, onClick: () => props.onTerminal(h) });
  const moreItems: MenuItem[] = [
    { label: findings.length > 0 ? 'Copy response body (secrets unmasked)' : 'Copy response body', onClick: props.onCopy },
    {
      label: props.canSaveExample ? 'Save as example on this request' : 'Save as example (save the request first)',
      disabled: !props.canSaveExample,
      onClick: props.onSaveExample,
    },
    { label: 'Download response to a file…', onClick: props.onDownload },
    { label: 'Save request and response as a log…', disabled: sent === null, onClick: props.onSaveLog },
    ...(hosts.length > 0 ? [{ sep: true }] : []),
    ...(hosts.length === 1 ? [{ ...terminal(hosts[0]), label: `Open an audited terminal to ${hosts[0]}` }] : []),
    ...(hosts.length > 1 ? [{ label: 'Open an audited terminal to…', searchable: true, submenu: hosts.map(terminal) }] : []),
  ];
  // Drawn over the whole window, kept inside it: the button can sit anywhere the header wraps it to.
  const openMore = (e: MouseEvent<HTMLButtonElement>) => {
    // The menu closes on the next click anywhere; this one must not reach it.
    e.nativeEvent.stopImmediatePropagation();
    const r = e.currentTarget.getBoundingClientRect();
    setMore(more !== null ? null : { x: r.right - MORE_WIDTH, y: r.bottom + 4 });
  };
  const sentSize = sent ? (sent.body?.length ?? 0) + sent.headers.reduce((n, [k, v]) => n + k.length + v.length + 4, 0) : 0;
  return (
    <div
      ref={setPane}
      className={'resppane resp' + (collapsed ? ' collapsed' : '')}
      style={collapsed ? undefined : props.side ? { flexShrink: props.giveWay } : { flexBasis: drawn, flexShrink: props.giveWay }}
    >
      <div className="resphead">
        <button type="button" className="linklike resptoggle" onClick={() => setCollapsed(!collapsed)}>
          Response {collapsed ? '▸' : '▾'}
        </button>
        <Badge status={response.status} />
        <span className="faint">Time {response.duration_ms ?? 0} ms</span>
        <span className="faint">Size {size_text(body_size(response))}</span>
        <div className="resptabs" role="tablist">
          {tabs.map(([t, label, tone]) => (
            <button key={t} type="button" role="tab" className={'rtab resptab ' + tone + (shownTab === t ? ' active' : '')} aria-selected={shownTab === t} onClick={() => onTab(t)}>
              {label}
            </button>
          ))}
        </div>
        <span className="spacer" />
        {shownTab === 'body' && (
          <>
            {is_html(type) && response.body_base64 === undefined && (
              <button type="button" className="ghost" onClick={() => setPreview(!preview)}>
                {preview ? 'Source' : 'Preview'}
              </button>
            )}
            <button type="button" className="ghost" onClick={() => setPretty(!pretty)}>
              {pretty ? 'Raw' : is_event_stream(type) ? 'Events' : 'Pretty'}
            </button>
            <button type="button" className="ghost" title={findings.length > 0 ? 'Copy the response body — secrets are copied in full, not masked' : 'Copy the response body'} onClick={props.onCopy}>
              Copy
            </button>
          </>
        )}
        <button type="button" className="ghost" title="More response actions" onClick={openMore}>
          More
        </button>
        {more !== null && <ContextMenu x={more.x} y={more.y} items={moreItems} onClose={() => setMore(null)} />}
      </div>
      {!collapsed && (
        <div className="respcontent">
          {(response.hidden_values ?? 0) > 0 && <div className="hiddennote">{hidden_note(response.hidden_values ?? 0)}</div>}
          {findings.length > 0 && <SentinelPanel findings={findings} revealed={revealed} onReveal={props.onReveal} quarantine={props.quarantine} />}
          {shownTab === 'body' && <BodyView response={response} masked={masked} shaped={shaped} pretty={pretty} preview={preview} />}
          {shownTab === 'headers' && <HeaderRows rows={response.headers} mask={mask} />}
          {shownTab === 'request' && sent && (
            <div className="sentview">
              <div className="mono">
                {sent.method} {sent.url}
              </div>
              <div className="faint">
                <Badge status={response.status} /> Time {response.duration_ms ?? 0} ms · Request {size_text(sentSize)} · Response{' '}
                {size_text(body_size(response))} · {(type ?? '—').split(';')[0]}
              </div>
              <div className="rlabel">Request headers</div>
              <HeaderRows rows={sent.headers} mask={(v) => mask_for_display(v, revealed)} />
              {sent.body !== null && (
                <>
                  <div className="rlabel">Request body</div>
                  <pre className="code">{mask_for_display(sent.body, revealed)}</pre>
                </>
              )}
              <div className="rlabel">Response headers</div>
              <HeaderRows rows={response.headers} mask={mask} />
            </div>
          )}
          {shownTab === 'diff' && diff && <DiffView diff={diff} revealed={revealed} />}
          {shownTab === 'checks' && (
            <div className="checks">
              {checks.map((c, i) => (
                <div key={i} className={'check ' + (c.passed ? 'ok' : 'err')}>
                  {c.passed ? '✓' : '✕'} {c.name}
                  {!c.passed && c.error ? <span className="faint"> {c.error}</span> : null}
                </div>
              ))}
            </div>
          )}
          {shownTab === 'examples' && (
            <ResponseExamples
              examples={props.examples}
              canSave={props.canSaveExample}
              onSave={props.onSaveExample}
              onView={props.onViewExample}
              onRename={props.onRenameExample}
              onDuplicate={props.onDuplicateExample}
              onDelete={props.onDeleteExample}
            />
          )}
          {shownTab === 'visualize' && <VisualizeView masked={masked} template={props.vizTemplate} onTemplateChange={props.onVizTemplate} />}
          {shownTab === 'ai' && props.ai && sent && response && props.ai(sent, response)}
          {props.borrowLabel !== null && (
            <div className="auditstrip">
              Released <b>{props.borrowLabel}</b> once for this send · logged to your audit trail · revocable at the vault
            </div>
          )}
        </div>
      )}
      {!collapsed && !props.side && (
        <VerticalResizer height={drawn} setHeight={setHeight} min={RESPONSE_HEIGHT.min} max={highest} label="Resize the response panel" />
      )}
    </div>
  );
}
