import { useState } from 'react';
import { VerticalResizer } from '../appearance/VerticalResizer';
import { CONSOLE_HEIGHT } from '../appearance/layouts';
import { mask_for_display } from './masking';
import {
  can_expand,
  clock_time,
  count_of,
  full_text,
  passes,
  shown_body,
  type LogEntry,
  type LogFilter,
} from './console_model';

interface Props {
  logs: LogEntry[];
  open: boolean;
  onToggle: () => void;
  onClear: () => void;
  onExport: () => void;
  onSaveLog: () => void;
  onManage: (entry: LogEntry) => void;
  height: number;
  setHeight: (px: number) => void;
  layout: string;
}

const FILTERS: { id: LogFilter; label: string; tip: string }[] = [
  { id: 'all', label: 'Everything', tip: 'Every row in this ledger' },
  { id: 'borrow', label: 'Credentials borrowed', tip: 'Credentials released from your vault, just-in-time' },
  { id: 'request', label: 'Activity', tip: 'Sends, runs and syncs that succeeded' },
  { id: 'error', label: 'Failures', tip: 'Failed sends, blocked syncs and guard refusals' },
];

export function Console({ logs, open, onToggle, onClear, onExport, onSaveLog, onManage, height, setHeight, layout }: Props) {
  const [filter, setFilter] = useState<LogFilter>('all');
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const shown = logs.filter((e) => passes(e, filter));
  const toggleRow = (id: string) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <div className={'console' + (open ? ' open' : '')}>
      {open && (
        <VerticalResizer
          height={height}
          setHeight={setHeight}
          min={CONSOLE_HEIGHT.min}
          max={CONSOLE_HEIGHT.max}
          label="Resize the console drawer"
        />
      )}
      <div className="console-bar" onClick={onToggle}>
        <span className={'chev' + (open ? ' down' : '')}>›</span>
        <span className="console-title">{layout === 'ledger' ? 'Audit ledger' : 'Console'}</span>
        {logs.length > 0 && <span className="badge">{logs.length}</span>}
        <div className="cfilters" onClick={(e) => e.stopPropagation()}>
          {FILTERS.map((f) => {
            const n = count_of(logs, f.id);
            return (
              <button
                key={f.id}
                type="button"
                title={f.tip}
                className={'cfchip' + (filter === f.id ? ' on' : '') + (f.id === 'error' && n > 0 ? ' bad' : '')}
                onClick={() => setFilter(f.id)}
              >
                {f.label} <span className="tnum">{n}</span>
              </button>
            );
          })}
        </div>
        <span className="spacer" />
        <div className="console-actions" onClick={(e) => e.stopPropagation()}>
          {logs.length > 0 && (
            <>
              <button type="button" className="ghost" title="Export the credential-release audit trail (CSV/JSON)" onClick={onExport}>
                Export audit
              </button>
              <button type="button" className="ghost" title="Save the whole audit log to a plain-text .log file" onClick={onSaveLog}>
                Save log
              </button>
            </>
          )}
          <button type="button" className="ghost" onClick={onClear}>
            Clear
          </button>
        </div>
      </div>
      {open && (
        <div className="console-list" style={{ ['--console-h' as string]: `${height}px` }}>
          {logs.length === 0 && <div className="console-empty">No activity yet. Send a request or borrow a credential to see it here.</div>}
          {logs.length > 0 && shown.length === 0 && <div className="console-empty">No matching activity.</div>}
          {shown.map((e) => (
            <LogRow key={e.id} entry={e} expanded={expanded.has(e.id)} onToggle={() => toggleRow(e.id)} onManage={onManage} />
          ))}
        </div>
      )}
    </div>
  );
}

function LogRow({
  entry,
  expanded,
  onToggle,
  onManage,
}: {
  entry: LogEntry;
  expanded: boolean;
  onToggle: () => void;
  onManage: (e: LogEntry) => void;
}) {
  const expandable = can_expand(entry);
  return (
    <div className={'logrow ' + entry.kind + (entry.kind === 'error' ? ' bad' : '')}>
      <div
        className={'logline' + (expandable ? ' expandable' : '')}
        title={expandable ? 'Click to expand' : undefined}
        onClick={expandable ? onToggle : undefined}
      >
        <span className="logtime tnum">{clock_time(entry.at)}</span>
        <span className={'tag ' + entry.kind}>{entry.tag}</span>
        <span className="logmsg">
          {expandable && (expanded ? '▾ ' : '▸ ')}
          {entry.status !== undefined && (
            <span className={'logstatus' + (entry.ok !== true ? ' warn' : '')}>{entry.status} · </span>
          )}
          {entry.strong !== undefined ? (
            <>
              released <b>{entry.strong}</b> {entry.message}
            </>
          ) : (
            entry.message
          )}
        </span>
        {entry.kind === 'borrow' && (
          <button
            type="button"
            className="linklike"
            title="Rotate or revoke this credential at its source in Plorvex Vault"
            onClick={(ev) => {
              ev.stopPropagation();
              onManage(entry);
            }}
          >
            Manage at source
          </button>
        )}
      </div>
      {expanded && <LogDetailView entry={entry} />}
    </div>
  );
}

function Headers({ list }: { list: [string, string][] }) {
  if (list.length === 0) return <div className="mono">(none)</div>;
  return (
    <>
      {list.map(([n, v], i) => (
        <div key={i} className="mono">
          {n}: {mask_for_display(v)}
        </div>
      ))}
    </>
  );
}

function LogDetailView({ entry }: { entry: LogEntry }) {
  const d = entry.detail;
  if (!d) return <div className="logdetail">{full_text(entry)}</div>;
  return (
    <div className="logdetail">
      <div className="mono">
        {d.method} {d.url}
      </div>
      <div className="ldlabel">Request headers</div>
      <Headers list={d.reqHeaders} />
      {d.reqBody != null && (
        <>
          <div className="ldlabel">Request body</div>
          <pre className="code">{mask_for_display(shown_body(d.reqBody))}</pre>
        </>
      )}
      <div className="ldlabel">
        Response · {d.status} · {d.durationMs} ms
      </div>
      <Headers list={d.respHeaders} />
      {d.respBody != null && (
        <>
          <div className="ldlabel">Response body</div>
          <pre className="code">{mask_for_display(shown_body(d.respBody))}</pre>
        </>
      )}
    </div>
  );
}
