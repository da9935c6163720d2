// The console drawer (the audit ledger in the ledger layout): the log of
// useFeedback(), filtered, each row expandable.
import { useGiveWay, usePane } from '../appearance/pane_order';
import { memo, useState } from 'react';
import { VerticalResizer } from '../appearance/VerticalResizer';
import { CONSOLE_HEIGHT } from '../appearance/layouts';
import { usePreferences } from '../appearance/preferences_state';
import { DEFAULT_PORTAL_BASE, display_failure, open_external, portal_link, settings_load } from '../bridge';
import {
  can_expand,
  clock_time,
  count_of,
  full_text,
  passes,
  shown_body,
  type LogEntry,
  type LogFilter,
} from '../feedback/console_model';
import { useFeedback, type ShowToast } from '../feedback/feedback_state';
import { mask_for_display } from '../feedback/masking';
import { export_audit, save_audit_log } from '../importers/file_exports';

const FILTERS: { id: LogFilter; label: string; tip: string }[] = [
  { id: 'all', label: 'Everything', tip: 'Every row in this ledger' },
  { id: 'borrow', label: 'Credentials borrowed', tip: 'Credentials released from your vault, just-in-time' },
  { id: 'request', label: 'Activity', tip: 'Sends, runs and syncs that succeeded' },
  { id: 'error', label: 'Failures', tip: 'Failed sends, blocked syncs and guard refusals' },
];

/** Opens the vaults view of the web portal named in the settings (the compiled one when none is). */
async function open_vaults(showToast: ShowToast): Promise<void> {
  let base = DEFAULT_PORTAL_BASE;
  try {
    const s = await settings_load<{ quillmarn_url?: string | null }>();
    if (typeof s?.quillmarn_url === 'string' && s.quillmarn_url.trim() !== '') base = s.quillmarn_url;
  } catch {
    // The compiled portal address serves.
  }
  const link = portal_link(base, '/?view=vaults');
  open_external(link, base).catch((e) => showToast(`Couldn't open ${link}: ${display_failure(e)}`));
}

// Drawn again for its own state (the log, its preferences), not with every drawing of the window.
export const Console = memo(function Console() {
  const { logs, clearLogs: onClear, showToast, showError } = useFeedback();
  const { consoleOpen: open, toggleConsole: onToggle, consoleHeight: height, setConsoleHeight: setHeight, layoutId: layout } = usePreferences();
  const onManage = () => void open_vaults(showToast);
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

  usePane('console', open);
  const giveWay = useGiveWay('console');

  return (
    <div className={'console' + (open ? ' open' : '') + (shown.length === 0 ? ' empty' : '')} style={open ? { flexShrink: giveWay } : undefined}>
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
        {/* The bar toggles the drawer on a click anywhere; its title is the button the keyboard reaches. */}
        <button
          type="button"
          className="console-toggle"
          aria-expanded={open}
          onClick={(e) => {
            e.stopPropagation();
            onToggle();
          }}
        >
          <span className={'chev' + (open ? ' down' : '')}>›</span>
          <span className="console-title">{layout === 'ledger' ? 'Audit ledger' : 'Console'}</span>
        </button>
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
              <button type="button" className="ghost" title="Export the credential-release audit trail (CSV/JSON)" onClick={() => void export_audit(logs, showError)}>
                Export audit
              </button>
              <button type="button" className="ghost" title="Save the whole audit log to a plain-text .log file" onClick={() => void save_audit_log(logs, showError)}>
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
        <div className={'console-list' + (shown.length === 0 ? ' empty' : '')} style={{ ['--console-h' as string]: `${height}px` }}>
          {logs.length === 0 && <div className="console-empty">No activity yet. Send a request or borrow a credential to see it here.</div>}
          {logs.length > 0 && shown.length === 0 && <div className="console-empty">No matching activity.</div>}
          {shown.map((e) => (
            <LogRow key={e.id} entry={e} expanded={expanded.has(e.id)} onToggle={() => toggleRow(e.id)} onManage={onManage} />
          ))}
        </div>
      )}
    </div>
  );
});

function LogRow({
  entry,
  expanded,
  onToggle,
  onManage,
}: {
  entry: LogEntry;
  expanded: boolean;
  onToggle: () => void;
  onManage: () => void;
}) {
  const expandable = can_expand(entry);
  return (
    <div className={'logrow ' + entry.kind + (entry.kind === 'error' ? ' bad' : '')}>
      <div
        className={'logline' + (expandable ? ' expandable' : '')}
        title={expandable ? 'Click to expand' : undefined}
        onClick={expandable ? onToggle : undefined}
        role={expandable ? 'button' : undefined}
        aria-expanded={expandable ? expanded : undefined}
        tabIndex={expandable ? 0 : undefined}
        onKeyDown={
          expandable
            ? (e) => {
                if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
                e.preventDefault();
                onToggle();
              }
            : undefined
        }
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
              onManage();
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
