// The body of one request tab: the request bar, the request tabs, the borrow
// strip and the response pane. Each open tab has its own editor, with its own
// state, draft, send and last response.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import {
  DEFAULT_PORTAL_BASE,
  display_failure,
  open_external,
  settings_load,
  vaviz_list_borrowable,
  vaviz_oauth_token,
  vaviz_run_script,
  vaviz_send,
  type Borrowable,
  type Json,
} from '../bridge';
import { REQUEST_FLOOR, SHARED_REQUEST_FLOOR, read_seam, store_seam, type Stage } from '../appearance/layouts';
import { useGiveWay, usePane } from '../appearance/pane_order';
import { usePreferences } from '../appearance/preferences_state';
import type { LogExtras, LogKind } from '../feedback/console_model';
import type { SavedRequest } from '../workspace/document';
import { new_id } from '../workspace/ids';
import type { EditorFields } from '../workspace/tabs';
import { a_dialog_shows } from '../widgets/Dialog';
import { AuthPanel, certificate_ref, field_ref } from './AuthPanel';
import { AUTH_SHORT_NAMES, REQUEST_METHODS, draft_from_editor, draft_of, load_editor, named_count, own_fields, type EditorState } from './editor_model';
import { placeholder_names, resolve_placeholders } from './placeholders';
import { PaneSeam } from '../appearance/PaneSeam';
import { BodyPanel, DocsPanel, HeadersPanel, ParamsPanel, ScriptsPanel, SettingsPanel, TestsPanel } from './RequestPanels';
import type { HttpResponse, SentRequest } from './response_files';
import { save_request_log, save_response } from './response_saves';
import type { DiffResult, ResponseSummary } from './response_diff';
import { examples_of, new_example, type ResponseExample } from './ResponseExamples';
import { ResponsePane, type ResponseTab } from './ResponsePane';
import { AfterShown } from './after_paint';
import { examine_off_thread } from './body_worker';
import { useStreamView } from './use_stream_view';
import { terminal_hosts, terminal_link } from './terminal_links';
import { inspect_variables } from './variable_info';
import { PLAIN_SEND, send_request, type ScriptCheck, type ScriptOutput, type SendOptions, type SendPorts, type TokenMeta } from './send_request';
import { settings_in_force, type SendContext } from './send_spec';
import type { SentinelFinding } from './sentinel';
import { useQuarantine } from './use_quarantine';
import { read_vault_ref } from './vault_refs';

type Pair = [string, string];

export interface EditorProps {
  /** The tab's request as loaded (saved or new). */
  loaded: SavedRequest;
  /** Its unsaved edits, handed back so that a redrawn editor keeps them. */
  restore: SavedRequest | null;
  /** The editor's unsaved request, or null once it matches what was loaded. */
  onDraftChange: (draft: SavedRequest | null) => void;
  /** Save: the editor's own fields, to lay over the request as the document holds it then. */
  onSave: (fields: EditorFields) => void;
  /** A finished send, for the history. */
  onSent: (sent: { method: string; url: string; status: number; duration_ms: number }) => void;
  onCaptured: (pairs: Pair[]) => void;
  onLog: (kind: LogKind, tag: string, message: string, extras?: LogExtras) => void;
  onStage: (stage: Stage) => void;
  onAddExample: (example: object) => void;
  onDeleteExample: (exampleId: string) => void;
  onRenameExample: (exampleId: string, name: string) => void;
  collectionId: string | null;
  ctx: SendContext;
  credUsage?: Record<string, number>;
  active: boolean;
  /** What other areas draw inside the editor (the shell hands them in). */
  slots?: EditorSlots;
}

/** Pieces of the editor that other areas draw: the code panel, a script import, the response's AI tab. */
export interface EditorSlots {
  /** The code panel for the request as drafted and the name of the vault credential it borrows. */
  code?: (draft: Record<string, unknown>, credentialLabel: string | null) => ReactNode;
  /** The Scripts tab's import of another client's script; `append` adds the converted code. */
  scriptImport?: (target: 'pre-request' | 'test', append: (code: string) => void, close: () => void) => ReactNode;
  /** The response pane's AI tab for the request as sent and the response shown. */
  ai?: (sent: SentRequest, response: HttpResponse) => ReactNode;
}

type RequestTab = 'params' | 'headers' | 'auth' | 'body' | 'tests' | 'settings' | 'docs' | 'scripts';

const PORTS: SendPorts = {
  run_script: (phase, script, context) => vaviz_run_script(phase, script, context) as unknown as Promise<ScriptOutput>,
  oauth_token: (spec, guard) => vaviz_oauth_token(spec, guard) as unknown as Promise<TokenMeta>,
  send: (spec) => vaviz_send(spec),
  save_response: () => Promise.resolve(),
  save_request_log: () => Promise.resolve(),
  new_id,
  examine: examine_off_thread,
};

function Chips({ url, vars }: { url: string; vars: Pair[] }) {
  const names = [...new Set(placeholder_names(url))];
  if (names.length === 0) return null;
  const lookup = new Map(vars);
  return (
    <div className="chips">
      {names.map((name) => {
        const written = `{{${name}}}`;
        if (read_vault_ref(lookup.get(name)) !== null)
          return <span key={name} className="chip vault" title="resolved from your vault at send, audited">{written} (vault)</span>;
        const value = resolve_placeholders(written, vars);
        if (value !== written && !value.includes('{{')) {
          const cut = Array.from(value).length > 32 ? Array.from(value).slice(0, 32).join('') + '…' : value;
          return <span key={name} className="chip" title={value}>{written} = {cut}</span>;
        }
        return <span key={name} className="chip unset" title="not defined in the active environment">{written} (unset)</span>;
      })}
    </div>
  );
}

function VarsPanel({ s, vars, onClose }: { s: EditorState; vars: Pair[]; onClose: () => void }) {
  const rows = inspect_variables(
    {
      url: s.url,
      headers: s.headers,
      params: s.params,
      body: s.body,
      bearer: s.authKind === 'bearer' ? s.bearer : null,
      basic_auth: s.authKind === 'basic' ? { username: s.basicUser, password: s.basicPass } : null,
    },
    vars,
  );
  return (
    <div className="varspanel">
      <div className="varshead">
        <b>Variables in this request</b>
        <button type="button" className="linklike" onClick={onClose}>
          Close
        </button>
      </div>
      {rows.length === 0 ? (
        <div className="hint">
          No {'{{variables}}'} referenced. Add one like <code>{'{{baseUrl}}'}</code> and it resolves from the active environment.
        </div>
      ) : (
        rows.map((r) => (
          <div key={r.name} className={'varrow' + (r.kind === 'unresolved' ? ' unresolved' : '')}>
            <span className="mono">{`{{${r.name}}}`}</span>
            <span className="faint">{r.kind}</span>
            <span className="mono">{r.value}</span>
          </div>
        ))
      )}
    </div>
  );
}

/** The name of the vault credential a vault, SigV4 or Digest request borrows, when it is listed. */
function credential_label(s: EditorState, borrowable: Borrowable[]): string | null {
  if (s.authKind !== 'vault' && s.authKind !== 'sigv4' && s.authKind !== 'digest') return null;
  return borrowable.find((b) => b.id === s.credentialId)?.name ?? null;
}

function BorrowStrip({ s, borrowable, ctx }: { s: EditorState; borrowable: Borrowable[]; ctx: SendContext }) {
  const find = (id: string) => borrowable.find((b) => b.id === id);
  let ref: string | null = null;
  let note: string | null = null;
  const vaultField = (id: string, field: string) => field_ref(borrowable, id, field);
  if ((s.authKind === 'vault' || s.authKind === 'sigv4' || s.authKind === 'digest') && s.credentialId !== '') {
    ref = vaultField(s.credentialId, s.field);
    note = s.authKind === 'sigv4' ? 'secret access key' : s.authKind === 'digest' ? 'password' : null;
  } else if (s.authKind === 'oauth2' && s.oauth.credentialId !== '') {
    ref = vaultField(s.oauth.credentialId, s.oauth.field);
    note = 'OAuth2 client secret';
  } else if (s.authKind === 'authcode' && s.authcode.credentialId !== '') {
    ref = vaultField(s.authcode.credentialId, s.authcode.field);
    note = 'OAuth2 client secret';
  } else if (s.authKind === 'mtls' && s.mtlsId !== '') {
    ref = certificate_ref(borrowable, s.mtlsId);
    note = 'mTLS certificate + key';
  } else if (s.authKind === 'inherit' && ctx.inherited?.vault && find(ctx.inherited.vault.credential_id)) {
    ref = vaultField(ctx.inherited.vault.credential_id, ctx.inherited.vault.field);
    note = 'inherited from collection';
  }
  if (ref === null) return null;
  return (
    <div className="borrowstrip">
      borrowing <span className="mono">vault://{ref}</span>
      {note !== null && ` · ${note}`} · released just-in-time · audited
    </div>
  );
}

export function RequestEditor(props: EditorProps) {
  const { loaded, restore, ctx, active } = props;
  const [s, setS] = useState<EditorState>(() => load_editor(restore ?? loaded, ctx.inherited));
  const [tab, setTab] = useState<RequestTab>('params');
  const [borrowable, setBorrowable] = useState<Borrowable[]>([]);
  const [sending, setSending] = useState(false);
  const [stream, streamControl] = useStreamView();
  const [response, setResponse] = useState<HttpResponse | null>(null);
  const [sent, setSent] = useState<SentRequest | null>(null);
  const [findings, setFindings] = useState<SentinelFinding[]>([]);
  const [revealed, setRevealed] = useState<Set<string>>(new Set());
  const [checks, setChecks] = useState<ScriptCheck[]>([]);
  const [diff, setDiff] = useState<DiffResult | null>(null);
  const [borrowLabel, setBorrowLabel] = useState<string | null>(null);
  const [respTab, setRespTab] = useState<ResponseTab>('body');
  const [collapsed, setCollapsed] = useState(false);
  // This tab's own error bar: a failure here never shows over another tab.
  const [error, setError] = useState<string | null>(null);
  const showError = useCallback((text: string) => setError(text), []);
  const quarantine = useQuarantine(showError);
  const [menu, setMenu] = useState(false);
  const [varsOpen, setVarsOpen] = useState(false);
  const [codeOpen, setCodeOpen] = useState(false);
  const [portal, setPortal] = useState('');
  const { split, layoutId } = usePreferences();
  const ledger = layoutId === 'ledger';
  const [seamW, setSeamW] = useState(read_seam);
  const previous = useRef<ResponseSummary | null>(null);
  const loadedId = useRef(loaded.id);
  const lastDraft = useRef<string>('');
  const sendingRef = useRef(false);

  // The history entry and captured values wait until the answer is on screen.
  const [afterShown] = useState(() => new AfterShown());
  useLayoutEffect(() => afterShown.shown(), [response, afterShown]);
  useEffect(() => () => afterShown.shown(), [afterShown]);

  const update = useCallback((patch: Partial<EditorState>) => setS((cur) => ({ ...cur, ...patch })), []);

  useEffect(() => {
    void vaviz_list_borrowable().then(setBorrowable, () => setBorrowable([]));
    void settings_load<{ quillmarn_url?: string | null }>().then(
      (settings) => setPortal(settings?.quillmarn_url ?? ''),
      () => undefined,
    );
  }, []);

  // Another request loaded into this tab starts afresh; the previous response stays for the next diff.
  useEffect(() => {
    if (loadedId.current === loaded.id) return;
    loadedId.current = loaded.id;
    setS(load_editor(loaded, ctx.inherited));
    setResponse(null);
    streamControl.stop();
    setChecks([]);
    setBorrowLabel(null);
    setError(null);
  }, [loaded, ctx.inherited, streamControl]);

  const { onDraftChange } = props;
  useEffect(() => {
    const draft = draft_of(loaded, s, ctx.inherited);
    const text = JSON.stringify(draft);
    if (text === lastDraft.current) return;
    lastDraft.current = text;
    onDraftChange(draft);
  }, [s, loaded, ctx.inherited, onDraftChange]);

  const save = () => props.onSave(own_fields(loaded.id, s));

  const send = async (options: SendOptions) => {
    if (sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setResponse(null);
    setFindings([]);
    setRevealed(new Set());
    setChecks([]);
    const addLog = (kind: LogKind, tag: string, message: string, extras?: LogExtras) => props.onLog(kind, tag, message, extras);
    const ports: SendPorts = {
      ...PORTS,
      // The body the stream's events carried is not sent again: the stream view puts it in front of the rest.
      send: (spec) => vaviz_send({ ...(spec as { [key: string]: Json }), body_after_stream: true }).then(streamControl.whole),
      examine: (job) => examine_off_thread({ ...job, streamed: streamControl.streamed() }),
      save_response: (r, url) => save_response(r, url, addLog),
      save_request_log: (req, r) => save_request_log(req, r, addLog),
    };
    try {
      const outcome = await send_request({ state: s, ctx, borrowable, previous: previous.current, options }, ports, {
        stage: props.onStage,
        log: addLog,
        error: setError,
        streaming: streamControl.start,
        request: setSent,
        response: (r, found) => {
          afterShown.hold();
          setResponse(r);
          setFindings(found);
          setCollapsed(false);
          // The whole body is here: the streamed pieces are let go of.
          streamControl.stop();
        },
        sent: (entry) => afterShown.later(() => props.onSent(entry)),
        captured: (pairs) => afterShown.later(() => props.onCaptured(pairs)),
        checks: (c) => {
          setChecks(c);
          setRespTab('checks');
        },
      });
      setFindings(outcome.findings);
      setDiff(outcome.diff);
      setBorrowLabel(outcome.borrowLabel);
      previous.current = outcome.previous;
    } finally {
      sendingRef.current = false;
      streamControl.stop();
      setSending(false);
    }
  };
  const sendRef = useRef(send);
  sendRef.current = send;

  useEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => {
      // Keys typed into a dialog or another tool (Import, Settings, the WebSocket dock) never send the request behind it.
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !a_dialog_shows()) {
        e.preventDefault();
        void sendRef.current(PLAIN_SEND);
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [active]);

  // A folded response leaves the whole width to the request, without a seam.
  const folded = collapsed && response !== null;
  // The shown tab's panes take part in the window's give-way order; a hidden tab's do not.
  usePane('response', active && response !== null && !collapsed);
  usePane('code', active && codeOpen);
  usePane('reqvars', active && varsOpen);
  const requestGivesWay = useGiveWay('code', 'reqvars');
  const responseGivesWay = useGiveWay('response');
  const settings = settings_in_force(s, ctx);
  const settingsMarked =
    !s.settings.decompress ||
    settings.headers.length > 0 ||
    [settings.timeout_ms, settings.follow_redirects, settings.max_redirects, settings.verify_tls].some((x) => x.from !== 'builtin');
  const usable = s.captures.filter((c) => c.var.trim() !== '' && c.path.trim() !== '').length;
  const tabs: [RequestTab, string, string][] = [
    ['params', 'Params', String(named_count(s.params) || '')],
    ['headers', 'Headers', String(named_count(s.headers) || '')],
    ['auth', `Auth · ${AUTH_SHORT_NAMES[s.authKind]}`, ''],
    ['body', 'Body', ''],
    ['tests', 'Tests', String(usable || '')],
    ['settings', 'Settings', settingsMarked ? '•' : ''],
    ['docs', 'Docs', s.docs.trim() !== '' ? '•' : ''],
    ['scripts', 'Scripts', s.preScript.trim() !== '' || s.testScript.trim() !== '' ? 'vaviz' : ''],
  ];

  const copy = () => {
    if (response === null) return;
    void navigator.clipboard?.writeText(response.body).catch(() => undefined);
    if (findings.length > 0)
      props.onLog('request', 'COPY', `response body copied to the clipboard — includes ${findings.length} unmasked secret${findings.length === 1 ? '' : 's'}`);
  };
  const guarded = (work: () => Promise<void>) => void work().catch((e) => setError(display_failure(e)));
  const addLog = (kind: LogKind, tag: string, message: string, extras?: LogExtras) => props.onLog(kind, tag, message, extras);

  const examples = examples_of(s.examples);
  const setExamples = (list: ResponseExample[]) => update({ examples: list as unknown as EditorState['examples'] });
  const saveExample = () => {
    if (response === null) return;
    const ex = new_example(response, examples.length);
    setExamples([...examples, ex]);
    props.onAddExample(ex);
  };
  const duplicateExample = (ex: ResponseExample) => {
    const copy = { ...ex, id: new_id(), name: `${ex.name} copy` };
    setExamples([...examples, copy]);
    props.onAddExample(copy);
  };
  const renameExample = (ex: ResponseExample, name: string) => {
    setExamples(examples.map((e) => (e.id === ex.id ? { ...e, name } : e)));
    props.onRenameExample(ex.id, name);
  };
  const deleteExample = (ex: ResponseExample) => {
    setExamples(examples.filter((e) => e.id !== ex.id));
    props.onDeleteExample(ex.id);
  };
  const viewExample = (ex: ResponseExample) => {
    setResponse({ status: ex.status, headers: ex.headers, body: ex.body, duration_ms: ex.duration_ms });
    setRespTab('body');
  };
  const portalBase = portal.trim() === '' ? DEFAULT_PORTAL_BASE : portal;
  const openTerminal = (host: string) =>
    guarded(async () => open_external(terminal_link(portalBase, host), new URL(portalBase).origin));

  return (
    <div className={'editor wsplit ' + split + (folded ? ' respcollapsed' : '')}>
      <div
        className="reqside reqpane"
        style={{ flexShrink: requestGivesWay, minHeight: (split === 'stacked' ? REQUEST_FLOOR : SHARED_REQUEST_FLOOR) - 6, ...(split === 'side' && !folded ? { width: seamW } : {}) }}
      >
        <div className="reqbar">
          <select className={'method selinp ' + s.method.toLowerCase()} aria-label="Method" value={s.method} onChange={(e) => update({ method: e.target.value })}>
            {[...new Set([...REQUEST_METHODS, s.method])].map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
          <span className="urlwrap">
            <input
              className="url urlinput"
              aria-label="URL"
              spellCheck={false}
              placeholder="https://api.example.com/v1/items — {{vars}} resolve from the environment"
              value={s.url}
              onChange={(e) => update({ url: e.target.value })}
            />
          </span>
          <span className="sendgroup" onMouseLeave={() => setMenu(false)}>
            <button type="button" className="send" disabled={sending} onClick={() => void send(PLAIN_SEND)}>
              {ledger ? (sending ? 'Dispatching…' : 'Dispatch') : sending ? 'Sending…' : 'Send'}
            </button>
            <button type="button" className="send caret" title="Send options" disabled={sending} onClick={() => setMenu(!menu)}>
              ▾
            </button>
            {menu && (
              <div className="ctxmenu sendmenu">
                <button type="button" className="ctxitem" onClick={() => (setMenu(false), void send({ download: false, saveLog: true }))}>
                  Send &amp; save request &amp; response…
                </button>
                <button type="button" className="ctxitem" onClick={() => (setMenu(false), void send({ download: true, saveLog: false }))}>
                  Send &amp; download response…
                </button>
              </div>
            )}
          </span>
          <button type="button" className="ghost save" onClick={save}>
            Save
          </button>
          <button
            type="button"
            className="ghost"
            title="Inspect every {{variable}} this request uses and its resolved value"
            onClick={() => setVarsOpen(!varsOpen)}
          >
            {varsOpen ? 'Vars ▾' : 'Vars'}
          </button>
          {props.slots?.code && (
            <button type="button" className="ghost" title="Generate a request snippet (cURL, fetch, Python, Go, …)" onClick={() => setCodeOpen(!codeOpen)}>
              {codeOpen ? 'Code ▾' : 'Code'}
            </button>
          )}
        </div>
        {error !== null && (
          <div className="errbar editorerr" role="alert">
            {error}
          </div>
        )}
        {varsOpen && <VarsPanel s={s} vars={ctx.envVars} onClose={() => setVarsOpen(false)} />}
        {codeOpen && props.slots?.code?.(draft_from_editor(s), credential_label(s, borrowable))}
        <Chips url={s.url} vars={ctx.envVars} />
        <BorrowStrip s={s} borrowable={borrowable} ctx={ctx} />
        <div className="reqtabs subtabs" role="tablist">
          {tabs.map(([t, label, mark]) => (
            <button key={t} type="button" role="tab" className={'rtab subtab' + (tab === t ? ' active' : '')} aria-selected={tab === t} onClick={() => setTab(t)}>
              {label}
              {mark !== '' && <span className="rmark">{mark}</span>}
            </button>
          ))}
        </div>
        <div className="reqpanel">
          {tab === 'params' && <ParamsPanel s={s} update={update} />}
          {tab === 'headers' && <HeadersPanel s={s} update={update} />}
          {tab === 'auth' && <AuthPanel s={s} update={update} inherited={ctx.inherited} borrowable={borrowable} credUsage={props.credUsage ?? {}} guardPrivateHosts={ctx.guardPrivateHosts} />}
          {tab === 'body' && <BodyPanel s={s} update={update} ctx={ctx} onError={showError} />}
          {tab === 'tests' && <TestsPanel s={s} update={update} />}
          {tab === 'settings' && <SettingsPanel s={s} update={update} settings={settings} />}
          {tab === 'docs' && <DocsPanel s={s} update={update} />}
          {tab === 'scripts' && <ScriptsPanel s={s} update={update} scriptImport={props.slots?.scriptImport} />}
        </div>
      </div>
      {split === 'side' && !folded && (
        <PaneSeam
          width={seamW}
          onWidth={setSeamW}
          onKeep={store_seam}
          label="Resize the request and response panes"
          className="paneseam hseam"
        />
      )}
      <ResponsePane
        giveWay={responseGivesWay}
        ai={props.slots?.ai}
        side={split === 'side'}
        stream={sending ? stream : null}
        response={response}
        sent={sent}
        findings={findings}
        revealed={revealed}
        onReveal={(value, on) =>
          setRevealed((cur) => {
            const next = new Set(cur);
            if (on) next.add(value);
            else next.delete(value);
            return next;
          })
        }
        checks={checks}
        diff={diff}
        borrowLabel={borrowLabel}
        tab={respTab}
        onTab={setRespTab}
        vizTemplate={s.vizTemplate}
        onVizTemplate={(vizTemplate) => update({ vizTemplate })}
        onCopy={copy}
        onDownload={() => response && guarded(() => save_response(response, sent?.url ?? s.url, addLog))}
        onSaveLog={() => response && sent && guarded(() => save_request_log(sent, response, addLog))}
        examples={examples}
        canSaveExample={props.collectionId !== null}
        onSaveExample={saveExample}
        onViewExample={viewExample}
        onRenameExample={renameExample}
        onDuplicateExample={duplicateExample}
        onDeleteExample={deleteExample}
        collapsed={collapsed}
        onCollapsed={setCollapsed}
        quarantine={quarantine}
        terminalHosts={response === null ? [] : terminal_hosts(sent?.url ?? s.url, response.body)}
        onTerminal={openTerminal}
      />
    </div>
  );
}

