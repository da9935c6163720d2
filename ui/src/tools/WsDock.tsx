// The WebSocket dock: one connection at a time through the native client, its
// frames in a log, text frames sent from below it. Each connection is reported
// to the console and, when it ends, to the history. Closing the dock closes
// its connection.
import { memo, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { KEYS, read_pref, write_pref } from '../storage';
import { read_ws_seam } from '../appearance/layouts';
import { PaneSeam } from '../appearance/PaneSeam';
import { VirtualCode } from '../appearance/VirtualCode';
import { is_windowed } from '../appearance/virtual_window';
import {
  WS_EVENT,
  display_failure,
  listen_while,
  vaviz_ws_close,
  vaviz_ws_connect,
  vaviz_ws_send,
  type ProxySettings,
  type WsEvent,
} from '../bridge';
import type { AddLog } from '../feedback/feedback_state';
import { size_text } from '../request/response_files';
import { proxy_borrow } from '../request/vault_refs';
import { Dialog } from '../widgets/Dialog';
import { new_id } from '../workspace/ids';
import { clock_ms, count_text } from './formats';
import {
  FrameLog,
  dir_text,
  ended_well,
  ending_message,
  ending_text,
  frame_description,
  heading_counts,
  log_text,
  long_message_rows,
  open_message,
  shows_size,
  split_subprotocols,
  stored_ws_url,
  type NewFrame,
  type WsFrame,
} from './ws_log';

export type WsStatus = 'idle' | 'connecting' | 'open' | 'closed' | 'error';

const BADGE: Record<WsStatus, string> = { idle: 'Not connected', connecting: 'Connecting', open: 'Open', error: 'Error', closed: 'Closed' };

export interface WsHistory {
  method: string;
  url: string;
  status: number;
  duration_ms: number;
}

interface Props {
  proxy: ProxySettings | null;
  initialUrl: string;
  onLog: AddLog;
  onHistory: (entry: WsHistory) => void;
  onClose: () => void;
}

/** The connection being reported: set at its open event, finished once. */
interface ConnectionRecord {
  url: string;
  opened: number;
  code: number;
  errored: boolean;
}

interface HeaderRow {
  key: string;
  name: string;
  value: string;
}

/** The log's view follows the newest frame while it is scrolled to within this many pixels of its bottom. */
const FOLLOW_WITHIN = 24;
/** Frames arriving quickly are drawn together, at most once in this many milliseconds. */
const DRAW_EVERY_MS = 50;

const utf8_length = (text: string) => new TextEncoder().encode(text).length;

export function WsDock({ proxy, initialUrl, onLog, onHistory, onClose }: Props) {
  const [url, setUrl] = useState(() => initialUrl || read_pref(KEYS.wsUrl) || '');
  const [status, setStatus] = useState<WsStatus>('idle');
  const [error, setError] = useState('');
  const [headers, setHeaders] = useState<HeaderRow[]>([]);
  const [subprotocols, setSubprotocols] = useState('');
  const [guard, setGuard] = useState(false);
  const [outgoing, setOutgoing] = useState('');
  const [seam, setSeam] = useState(read_ws_seam);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const log = useRef(new FrameLog());
  const connection = useRef<string | null>(null);
  const borrowRef = useRef<string | null>(null);
  const record = useRef<ConnectionRecord | null>(null);
  const follow = useRef(true);
  const drawTimer = useRef<number | null>(null);
  const view = useRef<HTMLDivElement>(null);
  // The handlers below read the latest props through this.
  const latest = useRef({ onLog, onHistory });
  latest.current = { onLog, onHistory };

  const drawSoon = () => {
    if (drawTimer.current !== null) return;
    drawTimer.current = window.setTimeout(() => {
      drawTimer.current = null;
      redraw();
    }, DRAW_EVERY_MS);
  };
  const addFrame = (frame: Omit<NewFrame, 'at'>) => {
    log.current.add({ ...frame, at: Date.now() });
    drawSoon();
  };

  const finish = (code: number | null, reason: string) => {
    const r = record.current;
    if (!r) return;
    record.current = null;
    const duration = Date.now() - r.opened;
    const well = ended_well(r.errored, code);
    latest.current.onLog(well ? 'request' : 'error', 'WS', ending_message(ending_text(code, reason, r.errored), duration, log.current.messages, r.url), { ok: well });
    latest.current.onHistory({ method: 'WS', url: r.url, status: r.code, duration_ms: duration });
  };

  const target = useRef('');
  const onEvent = (e: WsEvent) => {
    if (e.id !== connection.current) return;
    if (e.kind === 'message') {
      addFrame({ dir: 'in', kind: e.binary ? 'binary' : 'text', text: e.text, bytes: e.bytes });
      return;
    }
    addFrame({ dir: 'sys', kind: e.kind, text: e.text, bytes: e.bytes, code: e.code ?? null });
    const say = latest.current.onLog;
    if (e.kind === 'open') {
      setStatus('open');
      if (borrowRef.current) {
        say('borrow', 'BORROW', '· egress proxy · audited · CREDENTIAL_RESOLVED', { strong: borrowRef.current });
        borrowRef.current = null;
      }
      const code = e.code ?? 101;
      record.current = { url: target.current, opened: Date.now(), code, errored: false };
      say('request', 'WS', open_message(e.text, target.current), { status: code });
    } else if (e.kind === 'error') {
      setError(e.text || 'The connection failed.');
      if (record.current) record.current.errored = true;
      say('error', 'WS', e.text || 'the connection failed');
    } else if (e.kind === 'close') {
      connection.current = null;
      finish(e.code ?? null, e.text);
      setStatus((s) => (s === 'error' ? 'error' : 'closed'));
    }
  };
  const handler = useRef(onEvent);
  handler.current = onEvent;

  useEffect(() => listen_while<WsEvent>(WS_EVENT, (e) => handler.current(e.payload)), []);
  // A dock that goes without its Close (the window signing out) still closes its connection.
  useEffect(
    () => () => {
      if (drawTimer.current !== null) window.clearTimeout(drawTimer.current);
      const id = connection.current;
      connection.current = null;
      if (id) vaviz_ws_close(id).catch(() => {});
    },
    [],
  );

  const connect = async () => {
    const wanted = url.trim();
    if (wanted === '') {
      setError('Enter a ws:// or wss:// URL to connect to.');
      return;
    }
    setError('');
    log.current = new FrameLog();
    target.current = wanted;
    follow.current = true;
    borrowRef.current = proxy_borrow(proxy);
    const id = new_id();
    connection.current = id;
    setStatus('connecting');
    redraw();
    try {
      await vaviz_ws_connect({
        id,
        url: wanted,
        headers: headers.filter((h) => h.name.trim() !== '').map((h): [string, string] => [h.name, h.value]),
        subprotocols: split_subprotocols(subprotocols),
        proxy: proxy ?? null,
        guard_private_hosts: guard,
      });
    } catch (e) {
      if (connection.current !== id) return;
      connection.current = null;
      borrowRef.current = null;
      setStatus('error');
      const text = display_failure(e);
      setError(text);
      latest.current.onLog('error', 'WS', `${text} · ${wanted}`);
    }
  };

  const disconnect = async () => {
    const id = connection.current;
    if (!id) return;
    try {
      await vaviz_ws_close(id);
    } catch (e) {
      setError(display_failure(e));
      connection.current = null;
      setStatus('closed');
    }
  };

  const send = async () => {
    const id = connection.current;
    if (status !== 'open' || !id || outgoing === '') return;
    const text = outgoing;
    try {
      await vaviz_ws_send(id, text);
      addFrame({ dir: 'out', kind: 'text', text, bytes: utf8_length(text) });
      setOutgoing('');
      follow.current = true;
    } catch (e) {
      setError(display_failure(e));
    }
  };

  const close = () => {
    finish(null, '');
    const id = connection.current;
    connection.current = null;
    if (id) vaviz_ws_close(id).catch(() => {});
    onClose();
  };

  useEffect(() => {
    const el = view.current;
    if (el && follow.current) el.scrollTop = el.scrollHeight;
  });

  const changeUrl = (text: string) => {
    setUrl(text);
    write_pref(KEYS.wsUrl, stored_ws_url(text));
  };
  const keepSeam = (px: number) => {
    setSeam(px);
    write_pref(KEYS.wsSeam, String(Math.round(px)));
  };

  const busy = status === 'connecting' || status === 'open';
  const frames = log.current.frames;

  return (
    <Dialog
      className="wsdock"
      label="WebSocket"
      title={
        <>
          WebSocket <span className={'wsbadge ' + status}>{BADGE[status]}</span>
        </>
      }
      onClose={close}
    >
      <div className="wsbar">
        <input
          className="wsurl mono"
          aria-label="WebSocket URL"
          placeholder="wss://echo.example.com/socket"
          value={url}
          onChange={(e) => changeUrl(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !busy) void connect();
          }}
        />
        {busy ? (
          <button type="button" className="ghost wsdisconnect" disabled={status === 'connecting'} onClick={() => void disconnect()}>
            {status === 'connecting' ? 'Connecting…' : 'Disconnect'}
          </button>
        ) : (
          <button type="button" className="send wsconnect" onClick={() => void connect()}>
            Connect
          </button>
        )}
      </div>
      {error && <div className="wserror errline">{error}</div>}
      <div className="wspanes" style={{ gridTemplateColumns: `${seam}px 6px 1fr` }}>
        <Setup
          headers={headers}
          setHeaders={setHeaders}
          subprotocols={subprotocols}
          setSubprotocols={setSubprotocols}
          guard={guard}
          setGuard={setGuard}
        />
        <PaneSeam
          width={seam}
          onWidth={setSeam}
          onKeep={keepSeam}
          label="Resize the setup and frame log panes"
          className="wsseam"
        />
        <div className="wslogpane">
          <div className="wsloghead">
            <b>Frames</b> <LogCounts log={log.current} />
            <span className="grow" />
            <button type="button" className="linklike" disabled={frames.length === 0} onClick={() => void navigator.clipboard?.writeText(log_text(frames)).catch((e) => setError(display_failure(e)))}>
              Copy log
            </button>
            <button
              type="button"
              className="linklike"
              disabled={frames.length === 0}
              onClick={() => {
                log.current.clear();
                redraw();
              }}
            >
              Clear
            </button>
          </div>
          <FrameView frames={frames} status={status} connectedBefore={target.current !== ''} view={view} follow={follow} />
          <div className="wssend">
            <textarea
              rows={2}
              aria-label="Text frame to send"
              placeholder={status === 'open' ? 'Text frame — Enter to send, Shift+Enter for a newline' : 'Connect to send a frame'}
              disabled={status !== 'open'}
              value={outgoing}
              onChange={(e) => setOutgoing(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && !e.shiftKey) {
                  e.preventDefault();
                  void send();
                }
              }}
            />
            <button type="button" className="send wssendbtn" disabled={status !== 'open' || outgoing === ''} onClick={() => void send()}>
              Send
            </button>
          </div>
          <div className="hint">Text frames only. An incoming binary frame is reported by length — the core keeps the bytes.</div>
        </div>
      </div>
    </Dialog>
  );
}

function LogCounts({ log }: { log: FrameLog }) {
  const { shown, dropped } = heading_counts(log);
  return (
    <span className="wscounts">
      <span className="wsshown">{shown}</span>
      {dropped && <span className="wsdropped"> · {dropped}</span>}
    </span>
  );
}

interface FrameViewProps {
  frames: FrameLog['frames'];
  status: WsStatus;
  connectedBefore: boolean;
  view: React.RefObject<HTMLDivElement>;
  follow: React.MutableRefObject<boolean>;
}

function FrameView({ frames, status, connectedBefore, view, follow }: FrameViewProps) {
  if (frames.length === 0) {
    const text =
      status === 'connecting'
        ? 'Opening the connection…'
        : connectedBefore
          ? 'No frames on this connection yet — send one, or wait for the peer.'
          : 'No frames yet. Enter a ws:// or wss:// URL and connect.';
    return <div className="wslog wsframes empty noitems">{text}</div>;
  }
  if (is_windowed(frames.length)) {
    return (
      <div className="wslog wsframes windowed">
        <div className="hint">Showing {count_text(frames.length)} frames in a scrolling window. Copy log still covers every one.</div>
        <div className="wsvbox">
          <VirtualCode text={log_text(frames)} label="WebSocket frame log" />
        </div>
      </div>
    );
  }
  return (
    <div
      className="wslog wsframes"
      ref={view}
      onScroll={(e) => {
        const el = e.currentTarget;
        follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_WITHIN;
      }}
    >
      {frames.map((f) => (
        <FrameRow key={f.seq} frame={f} />
      ))}
    </div>
  );
}

/** One frame of the log; a long text message in a windowed box of its own, so only its lines in view are laid out. */
const FrameRow = memo(function FrameRow({ frame: f }: { frame: WsFrame }) {
  const rows = useMemo(() => long_message_rows(f), [f]);
  return (
    <div className={'wsframe ' + f.dir + (f.kind === 'error' ? ' bad' : '')}>
      <span className="wstime mono">{clock_ms(f.at)}</span>
      <span className="wsdir">{dir_text(f.dir)}</span>
      {rows === null ? (
        <span className="wsdesc mono">{frame_description(f)}</span>
      ) : (
        <div className="wsdesc wslong">
          <div className="wsmsg virt">
            <VirtualCode rows={rows} label="WebSocket message" />
          </div>
        </div>
      )}
      {shows_size(f) && <span className="wssize">{size_text(f.bytes)}</span>}
    </div>
  );
});

interface SetupProps {
  headers: HeaderRow[];
  setHeaders: (rows: HeaderRow[]) => void;
  subprotocols: string;
  setSubprotocols: (text: string) => void;
  guard: boolean;
  setGuard: (on: boolean) => void;
}

function Setup({ headers, setHeaders, subprotocols, setSubprotocols, guard, setGuard }: SetupProps) {
  const change = (key: string, part: Partial<HeaderRow>) => setHeaders(headers.map((h) => (h.key === key ? { ...h, ...part } : h)));
  return (
    <div className="wssetup">
      <div className="rlabel">Headers</div>
      {headers.map((h) => (
        <div key={h.key} className="wsheader">
          <input placeholder="Header" value={h.name} onChange={(e) => change(h.key, { name: e.target.value })} />
          <input placeholder="Value" value={h.value} onChange={(e) => change(h.key, { value: e.target.value })} />
          <button type="button" className="linklike" onClick={() => setHeaders(headers.filter((x) => x.key !== h.key))}>
            Remove
          </button>
        </div>
      ))}
      <button type="button" className="linklike" onClick={() => setHeaders([...headers, { key: new_id(), name: '', value: '' }])}>
        + Add header
      </button>
      <div className="rlabel">Subprotocols</div>
      <input
        aria-label="Requested subprotocols, comma separated"
        placeholder="graphql-ws, wamp"
        value={subprotocols}
        onChange={(e) => setSubprotocols(e.target.value)}
      />
      <div className="hint">Comma separated. The one the peer accepted is reported on the open frame.</div>
      <div className="rlabel">Egress</div>
      <label className="check">
        <input type="checkbox" checked={guard} onChange={(e) => setGuard(e.target.checked)} /> Refuse private and loopback addresses
      </label>
      <div className="hint">
        Off by default, matching a collection of your own. The proxy and credential-borrow policy come from your settings and the active environment, exactly as a send does.
      </div>
      <div className="hint">Closing this panel closes the connection.</div>
    </div>
  );
}

