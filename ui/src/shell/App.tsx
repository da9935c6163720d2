// The root app: the one owner of the app-wide state. It picks the screen,
// keeps the signed-in state and the workspace document, saves every change,
// and reacts to expired sessions and required step-up.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  in_desktop_shell,
  listen_while,
  on_session_expired,
  on_step_up_required,
  open_external,
  portal_link,
  DEFAULT_PORTAL_BASE,
  display_failure,
  settings_load,
  store_load,
  store_save,
  vaviz_api_health,
  vaviz_logout,
  vaviz_status,
  vaviz_step_up_state,
  vaviz_user_theme,
  VaultNotice,
  type ApiHealth,
  type Json,
  type VavizStatus,
} from '../bridge';
import {
  read_console_height,
  read_layout,
  read_rail_width,
  read_seam,
  read_split,
  store_console_height,
  store_rail_width,
  store_seam,
  store_split,
  type Split,
  type Stage,
} from '../appearance/layouts';
import { apply_theme, is_builtin_theme, read_stored_theme, store_theme } from '../appearance/themes';
import { add_entry, make_log_entry, type LogEntry, type LogExtras, type LogKind } from './console_model';
import { ConfirmDialog, SessionExpiredDialog, type ConfirmRequest } from './Dialogs';
import { FirstRunPanel } from './FirstRunPanel';
import { EmptyCard, MainWindow } from './MainWindow';
import { Palette } from './Palette';
import type { PaletteCommand } from './palette_match';
import { SignInScreen } from './SignInScreen';
import { StepUpDialog } from './StepUpDialog';
import { KEYS, read_pref, write_pref } from './storage';
import { Toasts } from './Toasts';
import { push_toast, type Toast } from './toasts_model';
import { TopBar } from './TopBar';
import { empty_document, sample_collection, with_collection, type StoreDoc } from './workspace';

/** The hosted server shown until the native side tells the real one. */
export const DEFAULT_SERVER_BASE = 'https://quillmarn.example.com';

export const STILL_LOADING = 'Your saved workspace is still loading. Try that again in a moment.';

export type Commit = (next: StoreDoc | ((current: StoreDoc) => StoreDoc)) => void;
export type AddLog = (kind: LogKind, tag: string, message: string, extras?: LogExtras) => void;
export type ShowToast = (message: string, undo?: () => void) => void;
export type AskConfirm = (message: string, options?: { title?: string; kind?: string; confirmLabel?: string }) => Promise<boolean>;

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

export function App() {
  const shell = in_desktop_shell();

  const [status, setStatus] = useState<VavizStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [signedInAs, setSignedInAs] = useState<string | null>(null);
  const [health, setHealth] = useState<ApiHealth | null>(null);
  const [serverBase, setServerBase] = useState(DEFAULT_SERVER_BASE);
  const [doc, setDoc] = useState<StoreDoc>(empty_document);
  const [loaded, setLoaded] = useState(false);
  const [sessionNotice, setSessionNotice] = useState<string | null>(null);
  const [stepUpPending, setStepUpPending] = useState(false);
  const [stepUpDismissed, setStepUpDismissed] = useState(false);
  const [appProxy, setAppProxy] = useState<Json | null>(null);
  const [appDefaults, setAppDefaults] = useState<Json | null>(null);
  const [logs, setLogs] = useState<LogEntry[]>([]);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [themeId, setThemeId] = useState(read_stored_theme);
  const [layoutId, setLayoutId] = useState(read_layout);
  const [split, setSplitState] = useState<Split>(() => read_split(read_layout()));
  const [seam, setSeamState] = useState(read_seam);
  const [railWidth, setRailWidth] = useState(read_rail_width);
  const [railCollapsed, setRailCollapsed] = useState(false);
  const [consoleOpen, setConsoleOpen] = useState(true);
  const [consoleHeight, setConsoleHeightState] = useState(read_console_height);
  const [workspaceId] = useState(() => read_pref(KEYS.workspace) || '');
  const [onboarded, setOnboarded] = useState(() => read_pref(KEYS.onboarded) === '1');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsTab, setSettingsTab] = useState('appearance');
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [stage] = useState<Stage>('idle');

  // The current document and its state, readable synchronously by work that finishes later.
  const docRef = useRef(doc);
  const loadedRef = useRef(loaded);
  const signedRef = useRef(signedInAs);
  const noticeRef = useRef(sessionNotice);
  const stepUpShowing = useRef(false);
  const checkGen = useRef(0);

  const addLog: AddLog = useCallback((kind, tag, message, extras) => {
    setLogs((list) => add_entry(list, make_log_entry(kind, tag, message, extras)));
  }, []);

  const showToast: ShowToast = useCallback((message, undo) => setToasts((list) => push_toast(list, message, undo)), []);
  const dismissToast = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);

  const pendingConfirm = useRef<ConfirmRequest | null>(null);
  const askConfirm: AskConfirm = useCallback((message, options = {}) => {
    pendingConfirm.current?.resolve(false);
    return new Promise<boolean>((resolve) => {
      const danger = options.kind === 'warning';
      const request: ConfirmRequest = {
        message,
        title: options.title ?? 'Confirm',
        danger,
        confirmLabel: options.confirmLabel ?? (danger ? 'Delete' : 'OK'),
        resolve: (answer) => {
          if (pendingConfirm.current !== request) return;
          pendingConfirm.current = null;
          setConfirm(null);
          resolve(answer);
        },
      };
      pendingConfirm.current = request;
      setConfirm(request);
    });
  }, []);

  const commit: Commit = useCallback(
    (next) => {
      if (!loadedRef.current) {
        showToast(STILL_LOADING);
        return;
      }
      const updated = typeof next === 'function' ? next(docRef.current) : next;
      docRef.current = updated;
      setDoc(updated);
      store_save(updated).catch((e) => setStatusError(display_failure(e)));
    },
    [showToast],
  );

  const markLoaded = (value: boolean) => {
    loadedRef.current = value;
    setLoaded(value);
  };

  const adoptStatus = useCallback((s: VavizStatus) => {
    setStatus(s);
    const who = typeof s?.signed_in_as === 'string' && s.signed_in_as !== '' ? s.signed_in_as : null;
    signedRef.current = who;
    setSignedInAs(who);
    if (typeof s?.api_base === 'string' && s.api_base !== '') setServerBase(s.api_base);
  }, []);

  // A health answer asked for before the last server change speaks of the old server: dropped.
  const serverGen = useRef(0);
  const pollHealth = useCallback(() => {
    const gen = serverGen.current;
    vaviz_api_health().then(
      (h) => {
        if (gen !== serverGen.current) return;
        setHealth(h);
        if (h && typeof h.base === 'string' && h.base !== '') setServerBase(h.base);
      },
      () => gen === serverGen.current && setHealth(null),
    );
  }, []);

  // The sync pull after a clean step-up check belongs to sync scheduling.
  const quietPull = useCallback(() => {}, []);

  const runStepUpCheck = useCallback(() => {
    const gen = ++checkGen.current;
    const who = signedRef.current;
    const settle = (answer: unknown) => {
      if (gen !== checkGen.current || who !== signedRef.current || !loadedRef.current) return;
      if (answer === true) setStepUpPending(true);
      else quietPull();
    };
    vaviz_step_up_state().then(settle, () => settle(null));
  }, [quietPull]);

  // ---- start in the desktop shell ----
  useEffect(() => {
    if (!shell) return;
    const ends = [
      listen_while('open-settings', () => {
        setSettingsTab('appearance');
        setSettingsOpen(true);
      }),
      listen_while('open-about', () => {
        setSettingsTab('about');
        setSettingsOpen(true);
      }),
    ];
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
      ends.forEach((end) => end());
      document.removeEventListener('contextmenu', blockMenu);
      document.removeEventListener('keydown', blockKeys);
    };
  }, [shell]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        if (!stepUpShowing.current) setPaletteOpen((open) => !open);
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);

  useEffect(() => {
    if (!shell) return;
    vaviz_status().then(adoptStatus, (e) => setStatusError(display_failure(e)));
    pollHealth();
    const poll = window.setInterval(pollHealth, 5000);
    const endSession = on_session_expired((message) => {
      if (noticeRef.current !== null) return;
      noticeRef.current = message;
      setSessionNotice(message);
      addLog('error', 'SESSION', `${message} — sign in again to keep borrowing credentials. Your open requests are untouched.`, {
        ok: false,
      });
    });
    const endStepUp = on_step_up_required(() => setStepUpPending(true));
    settings_load<{ proxy?: Json; request_defaults?: Json }>().then(
      (s) => {
        setAppProxy(s?.proxy ?? null);
        setAppDefaults(s?.request_defaults ?? null);
      },
      () => {},
    );
    return () => {
      window.clearInterval(poll);
      endSession();
      endStepUp();
    };
  }, [shell, adoptStatus, pollHealth, addLog]);

  // ---- after sign-in: the workspace and the user's theme ----
  useEffect(() => {
    if (!shell || signedInAs === null) return;
    let current = true;
    markLoaded(false);
    store_load<StoreDoc>().then(
      (loadedDoc) => {
        if (!current) return;
        const next = loadedDoc ?? empty_document();
        docRef.current = next;
        setDoc(next);
        markLoaded(true);
      },
      // A failed load keeps the page loading: nothing may be written over the file.
      (e) => current && setStatusError(display_failure(e)),
    );
    vaviz_user_theme().then(
      (theme) => {
        if (!current || !is_builtin_theme(theme)) return;
        apply_theme(theme);
        store_theme(theme);
        setThemeId(theme);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [shell, signedInAs]);

  useEffect(() => {
    if (shell && signedInAs !== null && loaded) runStepUpCheck();
  }, [shell, signedInAs, loaded, runStepUpCheck]);

  // ---- sign-in, sign out, server change ----
  const onSignedIn = useCallback((email: string) => {
    signedRef.current = email;
    setSignedInAs(email);
    setStatusError(null);
  }, []);

  const signOut = useCallback(async (): Promise<boolean> => {
    try {
      await vaviz_logout();
    } catch {
      return false;
    }
    setStepUpPending(false);
    setStepUpDismissed(false);
    signedRef.current = null;
    setSignedInAs(null);
    docRef.current = empty_document();
    setDoc(docRef.current);
    markLoaded(false);
    return true;
  }, []);

  const onReauthenticated = useCallback(
    (email: string) => {
      noticeRef.current = null;
      setSessionNotice(null);
      setStepUpPending(false);
      setStepUpDismissed(false);
      signedRef.current = email;
      setSignedInAs(email);
      addLog('request', 'SESSION', 'signed in again — borrowing resumed', { ok: true });
      runStepUpCheck();
    },
    [addLog, runStepUpCheck],
  );

  const signOutInstead = useCallback(async () => {
    if (await signOut()) {
      noticeRef.current = null;
      setSessionNotice(null);
    }
  }, [signOut]);

  const onServerChanged = useCallback(
    (base: string) => {
      serverGen.current += 1;
      setServerBase(base);
      setStatusError(null);
      setHealth(null);
      noticeRef.current = null;
      setSessionNotice(null);
      setStepUpPending(false);
      setStepUpDismissed(false);
      signedRef.current = null;
      setSignedInAs(null);
      markLoaded(false);
      vaviz_status().then(adoptStatus, () => {});
      pollHealth();
    },
    [adoptStatus, pollHealth],
  );

  const onVerified = useCallback(() => {
    setStepUpPending(false);
    setStepUpDismissed(false);
    addLog('request', 'SESSION', 'second factor verified — syncing and borrowing resumed', { ok: true });
    quietPull();
  }, [addLog, quietPull]);

  const onDismissStepUp = useCallback(() => {
    setStepUpDismissed(true);
    requestAnimationFrame(() => document.querySelector<HTMLElement>('.syncbtn.paused')?.focus());
  }, []);

  // ---- preferences ----
  const setSplit = useCallback((mode: Split) => {
    setSplitState(mode);
    store_split(mode);
  }, []);
  const setSeam = useCallback((px: number) => {
    setSeamState(px);
    store_seam(px);
  }, []);
  const setConsoleHeight = useCallback((px: number) => {
    setConsoleHeightState(px);
    store_console_height(px);
  }, []);

  const markOnboarded = () => {
    write_pref(KEYS.onboarded, '1');
    setOnboarded(true);
  };

  const createSample = () => {
    markOnboarded();
    if (!loadedRef.current) {
      showToast(STILL_LOADING);
      return;
    }
    const base = health?.base || serverBase;
    commit((current) => with_collection(current, sample_collection(base, workspaceId || null)));
    showToast('Added a sample request — press Send to try it');
  };

  const openVaults = async () => {
    let base = DEFAULT_PORTAL_BASE;
    try {
      const s = await settings_load<{ quillmarn_url?: string | null }>();
      if (typeof s?.quillmarn_url === 'string' && s.quillmarn_url.trim() !== '') base = s.quillmarn_url;
    } catch {
      // The compiled portal address serves.
    }
    const link = portal_link(base, '/?view=vaults');
    open_external(link, base).catch((e) => showToast(`Couldn't open ${link}: ${display_failure(e)}`));
  };

  const stepUpShows = stepUpPending && !stepUpDismissed && sessionNotice === null && signedInAs !== null;
  stepUpShowing.current = stepUpShows;
  useEffect(() => {
    if (stepUpShows) setPaletteOpen(false);
  }, [stepUpShows]);

  const commands = useMemo<PaletteCommand[]>(() => {
    const list: PaletteCommand[] = [
      {
        id: 'toggle-split',
        section: 'Actions',
        label: split === 'side' ? 'Stack the response under the request' : 'Put the response beside the request',
        hint: 'workspace split',
        run: () => setSplit(split === 'side' ? 'stacked' : 'side'),
      },
    ];
    if (signedInAs) list.push({ id: 'sign-out', section: 'Actions', label: 'Sign out', run: () => void signOut() });
    return list;
  }, [split, signedInAs, setSplit, signOut]);

  // Kept for the request editor and the settings dialog, which arrive later.
  void appProxy;
  void appDefaults;
  void seam;
  void setSeam;
  void settingsOpen;
  void settingsTab;
  void askConfirm;

  if (!shell) {
    return (
      <div className="preview">
        <h1>Plorvex API</h1>
        <p>Browser preview — running outside the desktop shell.</p>
        <VaultNotice />
      </div>
    );
  }

  if (signedInAs === null) {
    return (
      <>
        <SignInScreen
          base={serverBase}
          status={status}
          health={health}
          statusError={statusError}
          onSignedIn={onSignedIn}
          onServerChanged={onServerChanged}
        />
        <Toasts toasts={toasts} onDismiss={dismissToast} />
      </>
    );
  }

  const showFirstRun = loaded && !onboarded && doc.collections.length === 0;
  const content = showFirstRun ? (
    <FirstRunPanel onNewRequest={markOnboarded} onImport={markOnboarded} onSampleRequest={createSample} onDismiss={markOnboarded} />
  ) : (
    <EmptyCard />
  );

  const dialogs = (
    <>
      {paletteOpen && <Palette commands={commands} onClose={() => setPaletteOpen(false)} />}
      <Toasts toasts={toasts} onDismiss={dismissToast} />
      {sessionNotice !== null && (
        <SessionExpiredDialog notice={sessionNotice} base={serverBase} onSignedIn={onReauthenticated} onSignOut={() => void signOutInstead()} />
      )}
      {stepUpShows && (
        <StepUpDialog base={serverBase} onVerified={onVerified} onSignOut={() => void signOut()} onDismiss={onDismissStepUp} />
      )}
      {confirm && <ConfirmDialog request={confirm} />}
    </>
  );

  return (
    <MainWindow
      layout={layoutId}
      topBar={
        <TopBar
          themeId={themeId}
          onThemeChange={setThemeId}
          layoutId={layoutId}
          onLayoutChange={setLayoutId}
          onToggleRail={() => setRailCollapsed((c) => !c)}
          onOpenSettings={() => setSettingsOpen(true)}
          health={health}
          status={status}
          signedInAs={signedInAs}
          stepUpPending={stepUpPending}
          onFinishSignIn={() => setStepUpDismissed(false)}
          onSignOut={() => void signOut()}
        />
      }
      dialogs={dialogs}
      railWidth={railWidth}
      setRailWidth={setRailWidth}
      commitRailWidth={store_rail_width}
      railCollapsed={railCollapsed}
      statusError={statusError}
      health={health}
      signedInAs={signedInAs}
      workspaceId={workspaceId}
      environmentName={null}
      running={false}
      stage={stage}
      content={content}
      logs={logs}
      consoleOpen={consoleOpen}
      onToggleConsole={() => setConsoleOpen((o) => !o)}
      onClearLogs={() => setLogs([])}
      onExportAudit={() => {}}
      onSaveLog={() => {}}
      onManage={() => void openVaults()}
      consoleHeight={consoleHeight}
      setConsoleHeight={setConsoleHeight}
      onOpenPalette={() => !stepUpShowing.current && setPaletteOpen(true)}
    />
  );
}
