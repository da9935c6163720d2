// The frame of the signed-in window: top bar, rail, work area, console, and
// the layout's own parts. Their state comes from the app state's contexts;
// the content of the rail and the tabs come later.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useSession } from '../account/session_state';
import { SPINE_STAGES, rail_width_at, spine_fill, type Stage } from '../appearance/layouts';
import { usePreferences } from '../appearance/preferences_state';
import { useFeedback } from '../feedback/feedback_state';
import { useWorkspace } from '../workspace/workspace_state';
import { AreaBoundary } from './Boundaries';
import { Console } from './Console';
import { FirstRunPanel } from './FirstRunPanel';
import { TopBar } from './TopBar';

interface Props {
  dialogs: ReactNode;
  onOpenPalette: () => void;
}

export function MainWindow({ dialogs, onOpenPalette }: Props) {
  const { layoutId: layout, railWidth, setRailWidth, keepRailWidth, railCollapsed } = usePreferences();
  const { workspaceId } = useWorkspace();
  const { errorBar } = useFeedback();
  const [search, setSearch] = useState('');
  const [dragging, setDragging] = useState(false);
  const width = useRef(railWidth);
  width.current = railWidth;

  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => setRailWidth(rail_width_at(e.clientX));
    const up = () => {
      setDragging(false);
      keepRailWidth(width.current);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [dragging, setRailWidth, keepRailWidth]);

  return (
    <div
      className={'app' + (railCollapsed ? ' railcollapsed' : '') + (dragging ? ' resizing' : '')}
      data-layout={layout}
      style={{ ['--rail-w' as string]: `${railWidth}px` }}
    >
      <TopBar />
      {dialogs}
      <div className="appbody">
        {layout === 'ledger' && <Spine stage="idle" />}
        <aside className="rail">
          <div className="wsbar" />
          <input className="search" placeholder="Search requests…" value={search} onChange={(e) => setSearch(e.target.value)} />
          <AreaBoundary
            area="sidebar"
            resetKey={`${workspaceId}|${search}`}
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
            resetKey={[workspaceId, '', 'false', layout].join('|')}
            advice="Try again: your open tabs come back with their unsaved edits, though a response on screen or a send in progress does not. If it fails the same way, close all tabs, open a different request from the sidebar, or switch workspace. If none of those helps, the message below is what support needs."
          >
            <div className="envstrip" />
            {errorBar && <div className="errbar">{errorBar}</div>}
            <div className="tabsbar">
              <div className="tabs" />
            </div>
            <div className="workcontent">
              <WorkContent />
            </div>
            <Console />
          </AreaBoundary>
        </section>
      </div>
      {layout === 'console' && <StatusBar onOpenPalette={onOpenPalette} />}
    </div>
  );
}

/** The first-run panel for a new, empty workspace; otherwise the card of no open request. */
function WorkContent() {
  const { loaded, doc } = useWorkspace();
  const { onboarded } = usePreferences();
  return loaded && !onboarded && doc.collections.length === 0 ? <FirstRunPanel /> : <EmptyCard />;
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

// The console layout's status bar; no environment is chosen and nothing runs until the request editor lands.
function StatusBar({ onOpenPalette }: { onOpenPalette: () => void }) {
  const { health, signedInAs } = useSession();
  return (
    <footer className="statusbar">
      <span className="sbseg">
        <span className={'dot' + (health?.reachable ? '' : ' down')} /> broker
      </span>
      <span className="sbseg">env: none</span>
      <span className="sbseg amber">borrow: ready</span>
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
      <span className="sbseg">{signedInAs}</span>
    </footer>
  );
}

function EmptyCard() {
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
