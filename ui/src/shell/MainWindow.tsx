// The frame of the signed-in window: top bar, rail, work area, console, and
// the layout's own parts. The content of the rail and the tabs come later.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { SPINE_STAGES, rail_width_at, spine_fill, shown_stage, type Stage } from '../appearance/layouts';
import type { ApiHealth } from '../bridge';
import { AreaBoundary } from './Boundaries';
import { Console } from './Console';
import type { LogEntry } from './console_model';

interface Props {
  layout: string;
  topBar: ReactNode;
  dialogs: ReactNode;
  railWidth: number;
  setRailWidth: (px: number) => void;
  commitRailWidth: (px: number) => void;
  railCollapsed: boolean;
  statusError: string | null;
  health: ApiHealth | null;
  signedInAs: string;
  workspaceId: string;
  environmentName: string | null;
  running: boolean;
  stage: Stage;
  content: ReactNode;
  logs: LogEntry[];
  consoleOpen: boolean;
  onToggleConsole: () => void;
  onClearLogs: () => void;
  onExportAudit: () => void;
  onSaveLog: () => void;
  onManage: (e: LogEntry) => void;
  consoleHeight: number;
  setConsoleHeight: (px: number) => void;
  onOpenPalette: () => void;
}

export function MainWindow(p: Props) {
  const [search, setSearch] = useState('');
  const [dragging, setDragging] = useState(false);
  const width = useRef(p.railWidth);
  width.current = p.railWidth;

  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => p.setRailWidth(rail_width_at(e.clientX));
    const up = () => {
      setDragging(false);
      p.commitRailWidth(width.current);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [dragging, p]);

  const stage = shown_stage(p.stage, p.running);
  return (
    <div
      className={'app' + (p.railCollapsed ? ' railcollapsed' : '') + (dragging ? ' resizing' : '')}
      data-layout={p.layout}
      style={{ ['--rail-w' as string]: `${p.railWidth}px` }}
    >
      {p.topBar}
      {p.dialogs}
      <div className="appbody">
        {p.layout === 'ledger' && <Spine stage={stage} />}
        <aside className="rail">
          <div className="wsbar" />
          <input className="search" placeholder="Search requests…" value={search} onChange={(e) => setSearch(e.target.value)} />
          <AreaBoundary
            area="sidebar"
            resetKey={`${p.workspaceId}|${search}`}
            advice="Try again. If it fails the same way, switch workspace or change the search above. If neither helps, the message below is what support needs."
          >
            <div className="railscroll">
              <div className="rlabel">Collections </div>
            </div>
          </AreaBoundary>
          <div className="foot" />
        </aside>
        <div
          className="resizer"
          title="Drag to resize"
          onMouseDown={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
        />
        <section className="work">
          <AreaBoundary
            area="main panel"
            resetKey={[p.workspaceId, '', 'false', p.layout].join('|')}
            advice="Try again: your open tabs come back with their unsaved edits, though a response on screen or a send in progress does not. If it fails the same way, close all tabs, open a different request from the sidebar, or switch workspace. If none of those helps, the message below is what support needs."
          >
            <div className="envstrip" />
            {p.statusError && <div className="errbar">{p.statusError}</div>}
            <div className="tabsbar">
              <div className="tabs" />
            </div>
            <div className="workcontent">{p.content}</div>
            <Console
              logs={p.logs}
              open={p.consoleOpen}
              onToggle={p.onToggleConsole}
              onClear={p.onClearLogs}
              onExport={p.onExportAudit}
              onSaveLog={p.onSaveLog}
              onManage={p.onManage}
              height={p.consoleHeight}
              setHeight={p.setConsoleHeight}
              layout={p.layout}
            />
          </AreaBoundary>
        </section>
      </div>
      {p.layout === 'console' && (
        <StatusBar health={p.health} env={p.environmentName} running={p.running} email={p.signedInAs} onOpenPalette={p.onOpenPalette} />
      )}
    </div>
  );
}

function Spine({ stage }: { stage: Stage }) {
  const index = SPINE_STAGES.indexOf(stage as (typeof SPINE_STAGES)[number]);
  return (
    <nav className="spine" aria-label="Request lifecycle" data-stage={stage}>
      <div className="spine-line">
        <div className="spine-fill" style={{ height: spine_fill(stage) }} />
      </div>
      {SPINE_STAGES.map((s, i) => (
        <div key={s} className={'spine-node' + (index >= 0 && i < index ? ' done' : '') + (i === index ? ' active' : '')}>
          <span className="spine-dot" />
          <span className="spine-lab">{s.toUpperCase()}</span>
        </div>
      ))}
    </nav>
  );
}

function StatusBar({
  health,
  env,
  running,
  email,
  onOpenPalette,
}: {
  health: ApiHealth | null;
  env: string | null;
  running: boolean;
  email: string;
  onOpenPalette: () => void;
}) {
  return (
    <footer className="statusbar">
      <span className="sbseg">
        <span className={'dot' + (health?.reachable ? '' : ' down')} /> broker
      </span>
      <span className="sbseg">env: {env !== null ? <b>{env}</b> : 'none'}</span>
      <span className="sbseg amber">borrow: {running ? 'active' : 'ready'}</span>
      <span className="sbgrow" />
      <span className="sbkeys">
        <button type="button" className="sbkey" title="Open command palette" onClick={onOpenPalette}>
          <b>⌘K</b> command
        </button>
        <span>
          <b>⌘↵</b> send
        </span>
        <span>
          <b>⌘\</b> rail
        </span>
      </span>
      <span className="sbseg">{email}</span>
    </footer>
  );
}

export function EmptyCard() {
  return (
    <div className="emptytab">
      <svg width="40" height="40" viewBox="0 0 24 24" aria-hidden="true" className="foldericon">
        <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z" />
      </svg>
      <h3>No request open</h3>
      <p>Pick a request from the sidebar, or start a new one. Auth is borrowed from your vault at send — nothing is stored here.</p>
    </div>
  );
}
