// The request tabs' panels: Params, Headers, Body, Tests, Settings, Docs and
// Scripts. Each is handed the editor state and the one way to change it.
import { useState, type ReactNode } from 'react';
import { open_file_dialog } from '../bridge';
import type { Capture } from './captures';
import type { EditorState, FormPart } from './editor_model';
import { source_label, type EffectiveSettings } from './effective_settings';
import { encode_form_body, graphql_body, parse_form_body, parse_graphql_body } from './encoding';
import { GraphqlTools } from './GraphqlTools';
import { Markdown } from './Markdown';
import type { Pair } from './pairs';
import type { SendContext } from './send_spec';

export type Update = (patch: Partial<EditorState>) => void;

interface PanelProps {
  s: EditorState;
  update: Update;
}

export function PairRows({ rows, onChange, keyLabel, valueLabel, addLabel }: { rows: Pair[]; onChange: (rows: Pair[]) => void; keyLabel: string; valueLabel: string; addLabel: string }) {
  const set = (i: number, at: 0 | 1, v: string) => onChange(rows.map((r, j) => (j === i ? ((at === 0 ? [v, r[1]] : [r[0], v]) as Pair) : r)));
  return (
    <div className="kvrows">
      {rows.map(([k, v], i) => (
        <div className="kvrow" key={i}>
          <input className="kvkey" placeholder={keyLabel} aria-label={keyLabel} value={k} onChange={(e) => set(i, 0, e.target.value)} />
          <input className="kvval" placeholder={valueLabel} aria-label={valueLabel} value={v} onChange={(e) => set(i, 1, e.target.value)} />
          <button type="button" className="linklike kvx" onClick={() => onChange(rows.filter((_, j) => j !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="linklike" onClick={() => onChange([...rows, ['', '']])}>
        {addLabel}
      </button>
    </div>
  );
}

export function ParamsPanel({ s, update }: PanelProps) {
  return (
    <div className="rpanel">
      <div className="rlabel">Query params</div>
      <PairRows rows={s.params} onChange={(params) => update({ params })} keyLabel="key" valueLabel="value" addLabel="+ Add param" />
    </div>
  );
}

export function HeadersPanel({ s, update }: PanelProps) {
  return (
    <div className="rpanel">
      <div className="rlabel">Headers</div>
      <PairRows rows={s.headers} onChange={(headers) => update({ headers })} keyLabel="Header" valueLabel="Value" addLabel="+ Add header" />
    </div>
  );
}

const BODY_TYPES: [string, string][] = [
  ['none', 'None'],
  ['json', 'JSON'],
  ['form', 'Form URL-encoded'],
  ['multipart', 'Form-data'],
  ['graphql', 'GraphQL'],
  ['text', 'Raw text'],
];

function switched_body(s: EditorState, bodyType: string): Partial<EditorState> {
  const patch: Partial<EditorState> = { bodyType };
  if (bodyType === 'form') patch.formRows = parse_form_body(s.body);
  if (bodyType === 'graphql') {
    const g = parse_graphql_body(s.body);
    patch.gqlQuery = g.query;
    patch.gqlVariables = g.variables;
  }
  if (bodyType === 'multipart' && s.parts.length === 0) {
    const fields = parse_form_body(s.body).filter(([n]) => n.trim() !== '');
    patch.parts = fields.length > 0 ? fields.map(([name, value]) => ({ name, kind: 'text', value })) : [{ name: '', kind: 'text', value: '' }];
  }
  return patch;
}

function format_json(body: string): string {
  try {
    return JSON.stringify(JSON.parse(body), null, 2);
  } catch {
    return body;
  }
}

function base_name(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

function PartsEditor({ s, update, onError }: PanelProps & { onError: (text: string) => void }) {
  const set = (i: number, part: FormPart) => update({ parts: s.parts.map((p, j) => (j === i ? part : p)) });
  const choose = async (i: number) => {
    try {
      const picked = await open_file_dialog();
      if (typeof picked === 'string') set(i, { ...s.parts[i], file_path: picked, filename: null });
    } catch (e) {
      onError(String(e).replace(/^Error:\s*/, ''));
    }
  };
  return (
    <div className="parts">
      <div className="rlabel">Form-data parts (multipart/form-data)</div>
      {s.method === 'GET' && <div className="hint">Change the method to POST/PUT/PATCH to send these parts.</div>}
      {s.parts.length === 0 && <div className="hint">No parts yet. Add a text field, or attach a file to upload.</div>}
      {s.parts.map((p, i) => (
        <div className="kvrow" key={i}>
          <input className="kvkey" placeholder="name" value={p.name} onChange={(e) => set(i, { ...p, name: e.target.value })} />
          <select value={p.kind} onChange={(e) => set(i, { name: p.name, kind: e.target.value === 'file' ? 'file' : 'text' })}>
            <option value="text">Text</option>
            <option value="file">File</option>
          </select>
          {p.kind === 'text' ? (
            <input className="kvval" placeholder="value — {{vars}} resolved at send" value={p.value ?? ''} onChange={(e) => set(i, { ...p, value: e.target.value })} />
          ) : (
            <>
              <button type="button" className="ghost" onClick={() => void choose(i)}>
                {p.file_path ? base_name(p.file_path) : 'Choose file…'}
              </button>
              <button type="button" className="linklike" title="Detach the file" onClick={() => set(i, { name: p.name, kind: 'file' })}>
                Clear
              </button>
            </>
          )}
          <button type="button" className="linklike kvx" onClick={() => update({ parts: s.parts.filter((_, j) => j !== i) })}>
            ×
          </button>
        </div>
      ))}
      <div className="rowbtns">
        <button type="button" className="linklike" onClick={() => update({ parts: [...s.parts, { name: '', kind: 'text', value: '' }] })}>
          + Add text part
        </button>
        <button type="button" className="linklike" onClick={() => update({ parts: [...s.parts, { name: '', kind: 'file' }] })}>
          + Add file part
        </button>
      </div>
      <div className="hint">The Content-Type (with its boundary) is written at send — any Content-Type header you set is ignored for form-data.</div>
    </div>
  );
}

export function BodyPanel({ s, update, ctx, onError }: PanelProps & { ctx: SendContext; onError: (text: string) => void }) {
  const [expanded, setExpanded] = useState(false);
  const expandable = s.bodyType === 'json' || s.bodyType === 'text' || s.bodyType === 'graphql';
  const gql = (query: string, variables: string) => update({ gqlQuery: query, gqlVariables: variables, body: graphql_body(query, variables) });
  return (
    <div className={'rpanel body' + (expanded ? ' expanded' : '')}>
      <div className="bodytypes">
        {BODY_TYPES.map(([value, label]) => (
          <button key={value} type="button" className={'ghost' + (s.bodyType === value ? ' on' : '')} aria-pressed={s.bodyType === value} onClick={() => update(switched_body(s, value))}>
            {label}
          </button>
        ))}
        {expandable && (
          <button type="button" className="linklike" title="Give the body editor more room" onClick={() => setExpanded(!expanded)}>
            {expanded ? 'Collapse editor' : 'Expand editor'}
          </button>
        )}
      </div>
      {s.method === 'GET' && <div className="hint">GET requests are sent without a body.</div>}
      {s.bodyType === 'none' && <div className="hint">This request has no body.</div>}
      {(s.bodyType === 'json' || s.bodyType === 'text') && (
        <>
          <textarea className="tarea bodytext" aria-label="Body" spellCheck={false} value={s.body} onChange={(e) => update({ body: e.target.value })} />
          {s.bodyType === 'json' && (
            <button type="button" className="ghost" onClick={() => update({ body: format_json(s.body) })}>
              Format JSON
            </button>
          )}
        </>
      )}
      {s.bodyType === 'form' && (
        <>
          <div className="rlabel">Form fields (application/x-www-form-urlencoded)</div>
          <PairRows
            rows={s.formRows}
            onChange={(formRows) => update({ formRows, body: encode_form_body(formRows) })}
            keyLabel="key"
            valueLabel="value"
            addLabel="+ Add field"
          />
        </>
      )}
      {s.bodyType === 'multipart' && <PartsEditor s={s} update={update} onError={onError} />}
      {s.bodyType === 'graphql' && (
        <GraphqlTools s={s} ctx={ctx} onQuery={(q) => gql(q, s.gqlVariables)}>
          <textarea className="tarea gqlquery" aria-label="Query" spellCheck={false} value={s.gqlQuery} onChange={(e) => gql(e.target.value, s.gqlVariables)} />
          <div className="rlabel">Variables (JSON)</div>
          <textarea className="tarea gqlvars" aria-label="Variables (JSON)" spellCheck={false} value={s.gqlVariables} onChange={(e) => gql(s.gqlQuery, e.target.value)} />
        </GraphqlTools>
      )}
    </div>
  );
}

export function TestsPanel({ s, update }: PanelProps) {
  const set = (i: number, c: Capture) => update({ captures: s.captures.map((x, j) => (j === i ? c : x)) });
  return (
    <div className="rpanel">
      <div className="rlabel">After response — capture into a variable</div>
      {s.captures.map((c, i) => (
        <div className="kvrow capture" key={i}>
          <span>set</span>
          <input aria-label="Variable" placeholder="variable" value={c.var} onChange={(e) => set(i, { ...c, var: e.target.value })} />
          <select aria-label="Source" value={c.source} onChange={(e) => set(i, { ...c, source: e.target.value })}>
            <option value="json">JSON field</option>
            <option value="header">response header</option>
          </select>
          <input aria-label="Path" placeholder={c.source === 'header' ? 'Header-Name' : 'field.path'} value={c.path} onChange={(e) => set(i, { ...c, path: e.target.value })} />
          <button type="button" className="linklike kvx" onClick={() => update({ captures: s.captures.filter((_, j) => j !== i) })}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="linklike" onClick={() => update({ captures: [...s.captures, { var: '', source: 'json', path: '' }] })}>
        + Add capture
      </button>
    </div>
  );
}

function redirect_limit(n: number | null): string {
  return n === null ? 'Engine default (10 hops)' : `${n} hops`;
}

export function SettingsPanel({ s, update, settings }: PanelProps & { settings: EffectiveSettings }) {
  const set = (patch: Partial<EditorState['settings']>) => update({ settings: { ...s.settings, ...patch } });
  const rows: [string, string, string, boolean][] = [
    ['Timeout', settings.timeout_ms.value === null ? 'No timeout' : `${settings.timeout_ms.value} ms`, source_label(settings.timeout_ms.from), false],
    ['Follow redirects', settings.follow_redirects.value ? 'On' : 'Off', source_label(settings.follow_redirects.from), false],
    ...(settings.follow_redirects.value ? [['Redirect limit', redirect_limit(settings.max_redirects.value), source_label(settings.max_redirects.from), false] as [string, string, string, boolean]] : []),
    ['Verify TLS', settings.verify_tls.value ? 'On' : 'Off', source_label(settings.verify_tls.from), !settings.verify_tls.value],
    ...settings.headers.map((h) => [h.name, h.value, source_label(h.from), false] as [string, string, string, boolean]),
  ];
  return (
    <div className="rpanel settings">
      <div className="rlabel">In force for this request</div>
      <div className="inforce effset">
        {rows.map(([name, value, from, warn]) => (
          <div className="inforce-row" key={name}>
            <span>{name}</span>
            <span className={warn ? 'warn' : ''}>{value}</span>
            <span className="faint">{from}</span>
          </div>
        ))}
      </div>
      <label className="setrow">
        <input type="checkbox" checked={s.settings.follow_redirects} onChange={(e) => set({ follow_redirects: e.target.checked })} /> Automatically follow redirects
        <span className="hint">Follow 3xx Location headers. Off = you see the 3xx response itself.</span>
      </label>
      <label className="setrow">
        <input type="checkbox" checked={s.settings.verify_tls} onChange={(e) => set({ verify_tls: e.target.checked })} /> Verify TLS certificate
        <span className={'hint' + (s.settings.verify_tls ? '' : ' warn')}>
          {s.settings.verify_tls ? '' : 'Warning: '}Off accepts self-signed / invalid certs — for trusted dev endpoints only.
        </span>
      </label>
      <label className="setrow">
        <input type="checkbox" checked={s.settings.decompress} onChange={(e) => set({ decompress: e.target.checked })} /> Decompress response
        <span className="hint">Send Accept-Encoding and auto-decompress gzip/deflate/brotli. Off = keep the raw encoded bytes.</span>
      </label>
      <label className="setrow">
        Request timeout
        <input
          type="number"
          min={0}
          placeholder="e.g. 30000"
          value={s.settings.timeout_ms ?? ''}
          onChange={(e) => set({ timeout_ms: e.target.value === '' ? null : Math.max(0, Math.floor(Number(e.target.value))) })}
        />
        <span className="hint">Abort the request after this many milliseconds. Blank = no explicit timeout.</span>
      </label>
      {!s.settings.verify_tls && <div className="warn">TLS verification is off for this request.</div>}
    </div>
  );
}

export function DocsPanel({ s, update }: PanelProps) {
  const [preview, setPreview] = useState(() => s.docs.trim() !== '');
  return (
    <div className="rpanel docs">
      <div className="docsbar">
        <span className="hint">Markdown — document this request for your team.</span>
        <button type="button" className={'ghost' + (preview ? '' : ' on')} onClick={() => setPreview(false)}>
          Edit
        </button>
        <button type="button" className={'ghost' + (preview ? ' on' : '')} onClick={() => setPreview(true)}>
          Preview
        </button>
      </div>
      {preview ? (
        s.docs.trim() === '' ? <div className="hint">No documentation yet. Switch to Edit to add some.</div> : <Markdown text={s.docs} className="reqdocs" />
      ) : (
        <textarea className="tarea" aria-label="Documentation" value={s.docs} onChange={(e) => update({ docs: e.target.value })} />
      )}
      <div className="hint">Save the request to persist documentation.</div>
    </div>
  );
}

type ScriptImport = (target: 'pre-request' | 'test', append: (code: string) => void, close: () => void) => ReactNode;

/** The script with code appended, after a line break when the script is not blank. */
export function appended_script(script: string, code: string): string {
  return script.trim() === '' ? code : `${script}\n${code}`;
}

export function ScriptsPanel({ s, update, scriptImport }: PanelProps & { scriptImport?: ScriptImport }) {
  const [which, setWhich] = useState<'pre' | 'test'>('pre');
  const [importing, setImporting] = useState(false);
  const append = (code: string) =>
    which === 'pre' ? update({ preScript: appended_script(s.preScript, code) }) : update({ testScript: appended_script(s.testScript, code) });
  const mark = (t: string) => (t.trim() === '' ? '' : ' •');
  return (
    <div className="rpanel scripts">
      <div className="subtabs">
        <button type="button" className={'ghost' + (which === 'pre' ? ' on' : '')} onClick={() => setWhich('pre')}>
          Pre-request{mark(s.preScript)}
        </button>
        <button type="button" className={'ghost' + (which === 'test' ? ' on' : '')} onClick={() => setWhich('test')}>
          Test{mark(s.testScript)}
        </button>
        {scriptImport && (
          <button type="button" className="linklike" title="Paste a Postman pm.* script and convert it to vaviz.*" onClick={() => setImporting(!importing)}>
            Import from Postman
          </button>
        )}
      </div>
      {importing && scriptImport?.(which === 'pre' ? 'pre-request' : 'test', append, () => setImporting(false))}
      {which === 'pre' ? (
        <textarea className="tarea script" aria-label="Pre-request script" spellCheck={false} value={s.preScript} onChange={(e) => update({ preScript: e.target.value })} />
      ) : (
        <textarea className="tarea script" aria-label="Test script" spellCheck={false} value={s.testScript} onChange={(e) => update({ testScript: e.target.value })} />
      )}
      <div className="hint">
        The built-in <code>vaviz.*</code> API — runs sandboxed in the core (no network/filesystem). Save the request to keep scripts.
      </div>
    </div>
  );
}
