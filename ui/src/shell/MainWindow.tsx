// The frame of the signed-in window: top bar, rail, work area with its tabs,
// console, and the layout's own parts, with the compare and copy dialogs.
// Their state comes from the app state's contexts.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useSession } from '../account/session_state';
import { CollectionCopilot } from '../ai/CollectionCopilot';
import { SPINE_STAGES, rail_width_at, spine_fill, type Stage } from '../appearance/layouts';
import { useGiveWay, usePane } from '../appearance/pane_order';
import { usePreferences } from '../appearance/preferences_state';
import { CompareDialog } from '../collections/CompareDialog';
import { CopyToDialog } from '../collections/CopyToDialog';
import { useDocumentOperations, type DocumentOperations } from '../collections/use_document_operations';
import { EnvironmentPanel } from '../environments/EnvironmentPanel';
import { useEnvironmentChoice } from '../environments/environment_state';
import { useEnvironmentOperations } from '../environments/use_environment_operations';
import { useErrorBar, useFeedbackActions } from '../feedback/feedback_state';
import { RunReportPanel } from '../runner/RunReportPanel';
import { RunnerDialogs } from '../runner/RunnerDialogs';
import { useRunner } from '../runner/runner_state';
import { ImportDialog } from '../importers/ImportDialog';
import { ShareDialog } from '../sync/ShareDialog';
import { useSync } from '../sync/sync_state';
import type { CopyTarget } from '../workspace/operations';
import { useTabs } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';
import { AreaBoundary } from './Boundaries';
import { Console } from './Console';
import { FirstRunPanel } from './FirstRunPanel';
import { Rail } from './Rail';
import { RequestTabs } from './RequestTabs';
import { SaveAsBar } from './SaveAsBar';
import { TabsBar } from './TabsBar';
import { TopBar } from './TopBar';

interface Props {
  dialogs: ReactNode;
  onOpenPalette: () => void;
  onOpenSettings: () => void;
  /** The import dialog, also opened from the palette. */
  importOpen: boolean;
  onImportOpen: (open: boolean) => void;
  /** The collection copilot's subject, also chosen from the palette. */
  askAi: AskAiTarget | null;
  onAskAi: (target: AskAiTarget | null) => void;
}

/** What the collection copilot is asked about. */
export interface AskAiTarget {
  title: string;
  summary: string;
}

export function MainWindow({ dialogs, onOpenPalette, onOpenSettings, importOpen, onImportOpen, askAi, onAskAi }: Props) {
  const { layoutId: layout, railWidth, setRailWidth, keepRailWidth, railCollapsed } = usePreferences();
  const { workspaceId, doc } = useWorkspace();
  const errorBar = useErrorBar();
  const { showError } = useFeedbackActions();
  const tabs = useTabs();
  const runner = useRunner();
  const ops = useDocumentOperations();
  const [compareId, setCompareId] = useState<string | null>(null);
  const [copyTarget, setCopyTarget] = useState<CopyTarget | null>(null);
  const openImport = useCallback(() => onImportOpen(true), [onImportOpen]);
  const { select: selectEnvironment } = useEnvironmentChoice();
  const [shareId, setShareId] = useState<string | null>(null);
  const shared = shareId === null ? null : (doc.collections.find((c) => c.id === shareId) ?? null);
  const compared = compareId === null ? null : (doc.collections.find((c) => c.id === compareId) ?? null);
  const [dragging, setDragging] = useState(false);
  const stages = useSendStage();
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
      <TopBar onOpenSettings={onOpenSettings} />
      {compared && <CompareDialog base={compared} collections={doc.collections} onClose={() => setCompareId(null)} />}
      {shared && <ShareDialog collection={shared} onClose={() => setShareId(null)} />}
      {copyTarget && (
        <CopyToDialog
          target={copyTarget}
          collections={doc.collections}
          workspaces={doc.workspaces ?? []}
          onConfirm={(choice) => {
            ops.copyTo(copyTarget, choice);
            setCopyTarget(null);
          }}
          onClose={() => setCopyTarget(null)}
        />
      )}
      {importOpen && (
        <ImportDialog
          onImported={(r) => void ops.importCollections(r.collections, r.checked === true)}
          onImportedEnv={(env) => ops.importEnvironment(env) && selectEnvironment(env.id)}
          onClose={() => onImportOpen(false)}
        />
      )}
      {askAi && <CollectionCopilot title={askAi.title} summary={askAi.summary} onClose={() => onAskAi(null)} />}
      <RunnerDialogs />
      {dialogs}
      <div className="appbody">
        {layout === 'ledger' && <LiveSpine store={stages} running={runner.runningId !== null} />}
        <Rail ops={ops} onCompare={setCompareId} onCopy={setCopyTarget} onImport={openImport} onError={showError} onAskAi={onAskAi} onShare={setShareId} />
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
            resetKey={[workspaceId, tabs.activeId ?? '', String(runner.panelShown), layout].join('|')}
            advice="Try again: your open tabs come back with their unsaved edits, though a response on screen or a send in progress does not. If it fails the same way, close all tabs, open a different request from the sidebar, or switch workspace. If none of those helps, the message below is what support needs."
            leave={
              tabs.tabs.length > 0 || runner.hasReport
                ? {
                    label: 'Close all tabs',
                    run: async () => {
                      const closed = await tabs.closeAll();
                      if (closed) runner.closeReport();
                      return closed;
                    },
                  }
                : undefined
            }
          >
            <EnvironmentArea onCopy={setCopyTarget} />
            {errorBar && <div className="errbar">{errorBar}</div>}
            <TabsBar />
            <WorkContentBox>
              <WorkContent ops={ops} onImport={openImport} onStage={stages.set} />
            </WorkContentBox>
            {tabs.saveAs && <SaveAsBar key={`${tabs.saveAs.tabId}|${tabs.saveAs.name}`} request={tabs.saveAs} />}
            <Console />
          </AreaBoundary>
        </section>
      </div>
      {layout === 'console' && <StatusBar onOpenPalette={onOpenPalette} />}
    </div>
  );
}

/** The environment panel over the document's environments and globals, with the active environment. */
function EnvironmentArea({ onCopy }: { onCopy: (target: CopyTarget) => void }) {
  const { doc, workspaceId } = useWorkspace();
  const { signedInAs } = useSession();
  const { activeId, select } = useEnvironmentChoice();
  const { toggleSync } = useSync();
  const envOps = useEnvironmentOperations();
  const workspaces = doc.workspaces ?? [];
  return (
    <EnvironmentPanel
      environments={doc.environments}
      workspaceId={workspaceId || null}
      anyWorkspaces={workspaces.length > 0}
      activeId={activeId}
      workspaces={workspaces}
      globals={doc.globals}
      onSelect={select}
      {...envOps}
      onCopyEnv={(environment) => onCopy({ kind: 'environment', environment })}
      onToggleSync={signedInAs ? (id, on) => toggleSync('environment', id, on) : undefined}
    />
  );
}

/**
 * The box of the tabs' content: with a tab or the run report in it, it gives way for the panes
 * opened after the request's own; the first-run panel and the empty card give way as the
 * stylesheet says.
 */
function WorkContentBox({ children }: { children: ReactNode }) {
  const giveWay = useGiveWay('response', 'code', 'reqvars', 'report');
  const { tabs } = useTabs();
  const { panelShown, hasReport } = useRunner();
  return (
    <div className="workcontent" style={tabs.length > 0 || (panelShown && hasReport) ? { flexShrink: giveWay } : undefined}>
      {children}
    </div>
  );
}

/**
 * The open tabs' editors; with none, the first-run panel for a new, empty workspace, else the card of no
 * open request. The run report panel covers the editors without unmounting them, so every tab keeps its
 * response, its diff baseline, its findings and a send in progress.
 */
function WorkContent({ ops, onImport, onStage }: { ops: DocumentOperations; onImport: () => void; onStage: (stage: Stage) => void }) {
  const { loaded, doc } = useWorkspace();
  const { onboarded } = usePreferences();
  const tabs = useTabs();
  const runner = useRunner();
  const report = runner.panelShown && runner.hasReport;
  usePane('report', report);
  if (tabs.tabs.length > 0) {
    return (
      <>
        {report && <RunReportPanel />}
        <RequestTabs ops={ops} onStage={onStage} covered={report} />
      </>
    );
  }
  if (report) return <RunReportPanel />;
  return loaded && !onboarded && doc.collections.length === 0 ? <FirstRunPanel onImport={onImport} /> : <EmptyCard onNew={tabs.openNew} />;
}

const AUDIT_SHOWN_MS = 1100;

/**
 * The stage of the latest send; "audit" goes back to "idle" after a moment.
 * Only the spine shows it, so the spine alone listens: a stage change does not
 * draw the window.
 */
interface StageStore {
  get: () => Stage;
  set: (stage: Stage) => void;
  subscribe: (listener: () => void) => () => void;
}

function useSendStage(): StageStore {
  const store = useRef<StageStore | null>(null);
  if (store.current === null) {
    let stage: Stage = 'idle';
    let timer: ReturnType<typeof setTimeout> | null = null;
    const listeners = new Set<() => void>();
    const show = (next: Stage) => {
      stage = next;
      for (const l of listeners) l();
    };
    store.current = {
      get: () => stage,
      set: (next) => {
        if (timer !== null) clearTimeout(timer);
        timer = next === 'audit' ? setTimeout(() => show('idle'), AUDIT_SHOWN_MS) : null;
        show(next);
      },
      subscribe: (listener) => {
        listeners.add(listener);
        return () => {
          listeners.delete(listener);
        };
      },
    };
  }
  return store.current;
}

function LiveSpine({ store, running }: { store: StageStore; running: boolean }) {
  const stage = useSyncExternalStore(store.subscribe, store.get);
  return <Spine stage={running ? 'dispatch' : stage} />;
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

// The console layout's status bar; nothing runs until the request editor lands.
function StatusBar({ onOpenPalette }: { onOpenPalette: () => void }) {
  const { health, signedInAs } = useSession();
  const { runningId } = useRunner();
  const { active } = useEnvironmentChoice();
  return (
    <footer className="statusbar">
      <span className="sbseg">
        <span className={'dot' + (health?.reachable ? '' : ' down')} /> broker
      </span>
      <span className="sbseg">env: {active ? <b>{active.name}</b> : 'none'}</span>
      <span className="sbseg amber">borrow: {runningId !== null ? 'active' : 'ready'}</span>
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

function EmptyCard({ onNew }: { onNew: () => void }) {
  return (
    <div className="emptytab">
      <svg width="40" height="40" viewBox="0 0 24 24" aria-hidden="true" className="foldericon">
        <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z" />
      </svg>
      <h3>No request open</h3>
      <p>Pick a request from the sidebar, or start a new one. Auth is borrowed from your vault at send — nothing is stored here.</p>
      <button type="button" className="send" onClick={onNew}>
        New request
      </button>
    </div>
  );
}
