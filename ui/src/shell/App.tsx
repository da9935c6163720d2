// The root app: outside the desktop shell the browser preview, inside it the
// app state (feedback, workspace, session, preferences, each in its own
// context) and the screen it calls for: the sign-in card, or the signed-in
// frame with its dialogs.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { SessionExpiredDialog } from '../account/SessionExpiredDialog';
import { SessionContext, useSession, useSessionState } from '../account/session_state';
import { SignInScreen } from '../account/SignInScreen';
import { StepUpDialog } from '../account/StepUpDialog';
import { PreferencesContext, usePreferences, usePreferencesState } from '../appearance/preferences_state';
import { in_desktop_shell, listen_while, OPEN_PALETTE_EVENT, quit_app, QUIT_REQUESTED_EVENT, type ProxySettings } from '../bridge';
import { EnvironmentChoiceContext, useEnvironmentChoice, useEnvironmentChoiceState } from '../environments/environment_state';
import { ConfirmDialog } from '../feedback/ConfirmDialog';
import { FeedbackProvider, useFeedback, useFeedbackActions, useFeedbackState } from '../feedback/feedback_state';
import { Toasts } from '../feedback/Toasts';
import { RunnerProvider, useRunner } from '../runner/runner_state';
import { useDocumentOperations } from '../collections/use_document_operations';
import { ToolDialogs, ToolsProvider, useTools } from '../tools/tools_state';
import { AppNetworkContext, useAppNetwork, useAppNetworkState } from '../settings/app_network';
import { SettingsDialog, type SettingsTab } from '../settings/SettingsDialog';
import { SyncContext, useSync, useSyncState } from '../sync/sync_state';
import { VaultNotice } from '../widgets/VaultNotice';
import { TabsContext, useTabs, useTabsState, type TabsControl } from '../workspace/tabs_state';
import { WorkspaceContext, useWorkspace, useWorkspaceState } from '../workspace/workspace_state';
import type { Collection } from '../workspace/document';
import { add_collection } from '../workspace/operations';
import { effective_proxy } from '../request/effective_settings';
import { collection_summary } from '../ai/prompts';
import { export_git_folder, export_openapi_file } from '../importers/file_exports';
import { MainWindow, type AskAiTarget } from './MainWindow';
import { Palette } from './Palette';
import { focus_shown_url } from './RequestTabs';
import { action_commands, collection_commands, environment_commands, request_commands, tool_commands, workspace_commands } from './palette_commands';
import type { PaletteCommand } from './palette_match';

export function App() {
  if (!in_desktop_shell()) return <BrowserPreview />;
  return (
    <AppState>
      <Screens />
    </AppState>
  );
}

function BrowserPreview() {
  return (
    <div className="preview">
      <h1>Plorvex API</h1>
      <p>Browser preview — running outside the desktop shell.</p>
      <VaultNotice />
    </div>
  );
}

/** Builds the parts of the app state, each on the ones it needs, and provides them. */
function AppState({ children }: { children: ReactNode }) {
  const feedback = useFeedbackState();
  const workspace = useWorkspaceState(feedback);
  const tabs = useTabsState({ askConfirm: feedback.askConfirm, commit: workspace.commit, current: workspace.current });
  const session = useSessionState({
    workspace,
    tabs,
    addLog: feedback.addLog,
    showError: feedback.showError,
    clearError: feedback.clearError,
  });
  const preferences = usePreferencesState(session.signedInAs);
  const sync = useSyncState({ workspace, session, addLog: feedback.addLog });
  const environment = useEnvironmentChoiceState(workspace.doc);
  const network = useAppNetworkState();
  useQuitGuard(tabs, Object.keys(tabs.drafts).length > 0);
  return (
    <FeedbackProvider value={feedback}>
      <WorkspaceContext.Provider value={workspace}>
        <TabsContext.Provider value={tabs}>
          <SessionContext.Provider value={session}>
            <PreferencesContext.Provider value={preferences}>
              <SyncContext.Provider value={sync}>
                <EnvironmentChoiceContext.Provider value={environment}>
                  <AppNetworkContext.Provider value={network}>{children}</AppNetworkContext.Provider>
                </EnvironmentChoiceContext.Provider>
              </SyncContext.Provider>
            </PreferencesContext.Provider>
          </SessionContext.Provider>
        </TabsContext.Provider>
      </WorkspaceContext.Provider>
    </FeedbackProvider>
  );
}

/**
 * While a tab holds unsaved edits the page hears the native quit request (Quit, Ctrl+Q, closing
 * the window), asks the question sign-out asks, and ends the app only on yes.
 */
function useQuitGuard(tabs: TabsControl, dirty: boolean) {
  const { mayDiscardAll } = tabs;
  useEffect(() => {
    if (!dirty) return;
    let asking = false;
    return listen_while(QUIT_REQUESTED_EVENT, () => {
      if (asking) return;
      asking = true;
      mayDiscardAll()
        .then((yes) => (yes ? quit_app() : undefined))
        .catch(() => undefined)
        .finally(() => {
          asking = false;
        });
    });
  }, [dirty, mayDiscardAll]);
}

function inside_editable(target: EventTarget | null): boolean {
  let el = target instanceof Element ? target : null;
  while (el) {
    const tag = el.tagName;
    if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
    const ce = el.getAttribute('contenteditable');
    if (ce === 'true' || ce === '') return true;
    el = el.parentElement;
  }
  return false;
}

/** The web view's own context menu (outside text fields) and developer-tool keys are off in the shell. */
function useDesktopGuards() {
  useEffect(() => {
    const blockMenu = (e: MouseEvent) => {
      if (!inside_editable(e.target)) e.preventDefault();
    };
    const blockKeys = (e: KeyboardEvent) => {
      const k = e.key.toLowerCase();
      if (e.key === 'F12' || ((e.ctrlKey || e.metaKey) && e.shiftKey && (k === 'i' || k === 'j' || k === 'c'))) {
        e.preventDefault();
      }
    };
    document.addEventListener('contextmenu', blockMenu);
    document.addEventListener('keydown', blockKeys);
    return () => {
      document.removeEventListener('contextmenu', blockMenu);
      document.removeEventListener('keydown', blockKeys);
    };
  }, []);
}

/**
 * Which Settings tab opens: the native menu's Settings item opens on Appearance,
 * its About item on About; the top bar and the palette open on the tab the last
 * of those chose.
 */
function useSettingsOpener() {
  const [shown, setShown] = useState<SettingsTab | null>(null);
  const lastTab = useRef<SettingsTab>('appearance');
  useEffect(() => {
    const opener = (tab: SettingsTab) => () => {
      lastTab.current = tab;
      setShown(tab);
    };
    const ends = [listen_while('open-settings', opener('appearance')), listen_while('open-about', opener('about'))];
    return () => ends.forEach((end) => end());
  }, []);
  const open = useCallback(() => setShown(lastTab.current), []);
  const close = useCallback(() => setShown(null), []);
  return { shown, open, close };
}

function AppSettings({ tab, onClose }: { tab: SettingsTab; onClose: () => void }) {
  const { themeId, chooseTheme, layoutId, chooseLayout, split, setSplit } = usePreferences();
  const { signedInAs } = useSession();
  const network = useAppNetwork();
  return (
    <SettingsDialog
      themeId={themeId}
      onTheme={chooseTheme}
      layoutId={layoutId}
      onLayout={chooseLayout}
      split={split}
      onSplit={setSplit}
      signedInAs={signedInAs}
      initialTab={tab}
      onSavedProxy={network.setProxy}
      onSavedRequestDefaults={network.setRequestDefaults}
      onClose={onClose}
    />
  );
}

/** What the palette opens of the window's own dialogs. */
interface FrameOpeners {
  onOpenSettings: () => void;
  onOpenImport: () => void;
  onAskAi: (target: AskAiTarget) => void;
}

function usePaletteCommands({ onOpenSettings: openSettings, onOpenImport, onAskAi }: FrameOpeners): PaletteCommand[] {
  const { split, setSplit } = usePreferences();
  const { signedInAs, signOut } = useSession();
  const { doc, commit, workspaceId, selectWorkspace } = useWorkspace();
  const { open, openNew } = useTabs();
  const runner = useRunner();
  const { openWebSocket, openMock, openWebhooks } = useTools();
  const ops = useDocumentOperations();
  const { showError } = useFeedbackActions();
  const { syncNow } = useSync();
  const { select: selectEnvironment } = useEnvironmentChoice();
  return useMemo(() => {
    const list = action_commands({
      newRequest: () => (openNew(), focus_shown_url()),
      newCollection: () => void commit((d) => add_collection(d, workspaceId || null)),
      openSettings,
      openWebSocket: () => openWebSocket(''),
      split,
      setSplit,
      signedIn: Boolean(signedInAs),
      syncNow,
      signOut: () => void signOut(),
    });
    const run = (c: Collection) => void runner.runCollection(c);
    const tools = tool_commands({
      openImport: onOpenImport,
      openFlows: () => runner.openDialog({ kind: 'flows' }),
      openSchedules: () => runner.openDialog({ kind: 'schedules' }),
      openMock,
      openWebhooks,
    });
    const whole = collection_commands(doc.collections, {
      exportJson: (c) => ops.tree.onExportCollection?.(c),
      exportOpenApi: (c) => void export_openapi_file(c, showError),
      exportFolder: (c) => void export_git_folder(c, showError),
      askAi: (c) => onAskAi({ title: c.name, summary: collection_summary(c) }),
    });
    return [
      ...list,
      ...tools,
      ...request_commands(doc.collections, open, run),
      ...environment_commands(doc.environments, selectEnvironment),
      ...workspace_commands(doc.workspaces ?? [], selectWorkspace),
      ...whole,
    ];
  }, [split, signedInAs, setSplit, signOut, doc, commit, workspaceId, selectWorkspace, open, openNew, runner, openWebSocket, openMock, openWebhooks, openSettings, onOpenImport, onAskAi, ops, showError, syncNow, selectEnvironment]);
}

function Screens() {
  const session = useSession();
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [askAi, setAskAi] = useState<AskAiTarget | null>(null);
  const openImport = useCallback(() => setImportOpen(true), []);
  const environment = useEnvironmentChoice();
  const settings = useSettingsOpener();
  const settingsDialog = settings.shown !== null && <AppSettings tab={settings.shown} onClose={settings.close} />;
  // The palette never opens over the step-up dialog, and closes when it appears.
  const stepUpShowing = useRef(false);
  stepUpShowing.current = session.stepUpShows;

  useDesktopGuards();

  // Ctrl+K is the window's own accelerator (the menu's "Open command palette"): the window takes
  // the key before the page, wherever the keyboard is, a preview's frame too, and sends
  // `open-palette`. A Ctrl+K the page hears itself is one the window never saw (a key handed to
  // the view directly, as WebDriver does), so each press toggles the palette once.
  useEffect(() => {
    const toggle = () => {
      if (!stepUpShowing.current) setPaletteOpen((open) => !open);
    };
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        toggle();
      }
    };
    window.addEventListener('keydown', key);
    const end = listen_while(OPEN_PALETTE_EVENT, toggle);
    return () => {
      window.removeEventListener('keydown', key);
      end();
    };
  }, []);

  useEffect(() => {
    if (session.stepUpShows) setPaletteOpen(false);
  }, [session.stepUpShows]);

  // Until the native side has said which server it speaks to, nothing is drawn:
  // the sign-in card is drawn once, with that server, and keeps what is typed into it.
  if (session.signedInAs === null && !session.addressKnown) return <Toasts />;
  if (session.signedInAs === null) {
    return (
      <>
        <SignInScreen />
        {settingsDialog}
        <Toasts />
      </>
    );
  }

  return (
    <RunnerProvider environmentId={environment.activeId} onSelectEnvironment={environment.select}>
      <SignedInTools>
        <MainWindow
          dialogs={
            <>
              {settingsDialog}
              <FrameDialogs
                paletteOpen={paletteOpen}
                onClosePalette={() => setPaletteOpen(false)}
                openers={{ onOpenSettings: settings.open, onOpenImport: openImport, onAskAi: setAskAi }}
              />
            </>
          }
          onOpenPalette={() => !stepUpShowing.current && setPaletteOpen(true)}
          onOpenSettings={settings.open}
          importOpen={importOpen}
          onImportOpen={setImportOpen}
          askAi={askAi}
          onAskAi={setAskAi}
        />
      </SignedInTools>
    </RunnerProvider>
  );
}

// The WebSocket dock connects through the active environment's proxy, else the app's.
// Inbound webhook triggers are heard by the runner, which also (re)starts the listener.
function SignedInTools({ children }: { children: ReactNode }) {
  const { recordHistory } = useDocumentOperations();
  const { startWebhookListener } = useRunner();
  const { proxy: appProxy } = useAppNetwork();
  const { active } = useEnvironmentChoice();
  const proxy = effective_proxy(appProxy, (active?.proxy as ProxySettings | null | undefined) ?? null).value;
  return (
    <ToolsProvider proxy={proxy} onHistory={recordHistory} restartListener={startWebhookListener}>
      {children}
    </ToolsProvider>
  );
}

function FrameDialogs(props: { paletteOpen: boolean; onClosePalette: () => void; openers: FrameOpeners }) {
  const { paletteOpen, onClosePalette, openers } = props;
  const { sessionNotice, stepUpShows } = useSession();
  return (
    <>
      {paletteOpen && <OpenPalette onClose={onClosePalette} openers={openers} />}
      <Toasts />
      <ToolDialogs />
      {sessionNotice !== null && <SessionExpiredDialog />}
      {stepUpShows && <StepUpDialog />}
      <PendingConfirm />
    </>
  );
}

/** The palette with its commands, listed from the document only while it is open. */
function OpenPalette({ onClose, openers }: { onClose: () => void; openers: FrameOpeners }) {
  const commands = usePaletteCommands(openers);
  return <Palette commands={commands} onClose={onClose} />;
}

/** The confirmation on screen; a console line or a toast draws it alone, not the dialogs beside it. */
function PendingConfirm() {
  const { confirm } = useFeedback();
  return confirm && <ConfirmDialog request={confirm} />;
}
