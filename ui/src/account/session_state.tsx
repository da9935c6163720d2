// Who is signed in, to which server, and what the session needs from the
// user: a new sign-in after it expired, or a second factor (step-up). The
// session opens the workspace after a sign-in and drops it at a sign-out.
// Every area reaches it through useSession().
import { createContext, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  display_failure,
  on_session_expired,
  on_step_up_required,
  vaviz_api_health,
  vaviz_logout,
  vaviz_status,
  vaviz_step_up_state,
  type ApiHealth,
  type VavizStatus,
} from '../bridge';
import { useRequiredContext } from '../required_context';
import type { TabsControl } from '../workspace/tabs_state';
import type { WorkspaceControl } from '../workspace/workspace_state';

/** The hosted server shown until the native side tells the real one. */
export const DEFAULT_SERVER_BASE = 'https://quillmarn.example.com';

const HEALTH_POLL_MS = 5000;

export interface Session {
  status: VavizStatus | null;
  health: ApiHealth | null;
  serverBase: string;
  /** False until the native side has told which server it speaks to (or failed to say). */
  addressKnown: boolean;
  signedInAs: string | null;
  /** The expired session's one-line message while the sign-in-again dialog stands. */
  sessionNotice: string | null;
  stepUpPending: boolean;
  /** Whether the step-up dialog is on screen (pending, not put off, no expired session in front). */
  stepUpShows: boolean;
  /** Counts the quiet pulls asked for: after the step-up check found no factor owed, and after a verified step-up. */
  quietPulls: number;
  signedIn: (email: string) => void;
  signOut: () => Promise<boolean>;
  signedInAgain: (email: string) => void;
  signOutInstead: () => Promise<void>;
  serverChanged: (base: string) => void;
  stepUpVerified: () => void;
  putOffStepUp: () => void;
  resumeStepUp: () => void;
}

/** What the session needs of the rest of the app state. */
export interface SessionPeers {
  workspace: WorkspaceControl & { loaded: boolean };
  tabs: TabsControl;
  addLog: (kind: 'request' | 'error', tag: string, message: string, extras: { ok: boolean }) => void;
  showError: (text: string) => void;
  clearError: () => void;
}

export function useSessionState({ workspace, tabs, addLog, showError, clearError }: SessionPeers): Session {
  const [status, setStatus] = useState<VavizStatus | null>(null);
  const [signedInAs, setSignedInAs] = useState<string | null>(null);
  const [health, setHealth] = useState<ApiHealth | null>(null);
  const [serverBase, setServerBase] = useState(DEFAULT_SERVER_BASE);
  const [addressKnown, setAddressKnown] = useState(false);
  const [sessionNotice, setSessionNotice] = useState<string | null>(null);
  const [stepUpPending, setStepUpPending] = useState(false);
  const [stepUpDismissed, setStepUpDismissed] = useState(false);
  const [quietPulls, setQuietPulls] = useState(0);
  const askQuietPull = () => setQuietPulls((n) => n + 1);

  // Read synchronously by answers that arrive later.
  const signedRef = useRef(signedInAs);
  const noticeRef = useRef(sessionNotice);
  const checkGen = useRef(0);
  const { open: openWorkspace, close: closeWorkspace, isLoaded: workspaceLoaded, loaded } = workspace;

  // The workspace opens the moment its user is known, so that the document is
  // read while the page draws the signed-in window rather than after it.
  const openRef = useRef(openWorkspace);
  openRef.current = openWorkspace;
  const stopOpening = useRef<(() => void) | null>(null);
  const signedInState = (who: string | null) => {
    const changed = who !== signedRef.current;
    signedRef.current = who;
    setSignedInAs(who);
    if (!changed) return;
    stopOpening.current?.();
    stopOpening.current = who === null ? null : openRef.current();
  };
  const noticeState = (notice: string | null) => {
    noticeRef.current = notice;
    setSessionNotice(notice);
  };
  const clearStepUp = () => {
    setStepUpPending(false);
    setStepUpDismissed(false);
  };

  const adoptStatus = useCallback((s: VavizStatus) => {
    setStatus(s);
    signedInState(typeof s?.signed_in_as === 'string' && s.signed_in_as !== '' ? s.signed_in_as : null);
    if (typeof s?.api_base === 'string' && s.api_base !== '') setServerBase(s.api_base);
  }, []);

  // A health answer asked for before the last server change speaks of the old server: dropped.
  const serverGen = useRef(0);
  const pollHealth = useCallback(() => {
    const gen = serverGen.current;
    vaviz_api_health().then(
      (h) => {
        if (gen !== serverGen.current) return;
        // An answer like the last one changes nothing on screen, so it draws nothing again.
        setHealth((prev) => (prev !== null && h !== null && JSON.stringify(prev) === JSON.stringify(h) ? prev : h));
        if (h && typeof h.base === 'string' && h.base !== '') setServerBase(h.base);
      },
      () => gen === serverGen.current && setHealth(null),
    );
  }, []);

  // An answer for another user, an older check or a workspace not (yet) loaded counts for nothing.
  const runStepUpCheck = useCallback(() => {
    const gen = ++checkGen.current;
    const who = signedRef.current;
    const settle = (answer: unknown) => {
      if (gen !== checkGen.current || who !== signedRef.current || !workspaceLoaded()) return;
      if (answer === true) setStepUpPending(true);
      else askQuietPull();
    };
    vaviz_step_up_state().then(settle, () => settle(null));
  }, [workspaceLoaded]);

  useEffect(() => {
    // The sign-in card waits for this answer, so it is drawn once, with the real server.
    vaviz_status()
      .then(adoptStatus, (e) => showError(display_failure(e)))
      .finally(() => setAddressKnown(true));
    pollHealth();
    const poll = window.setInterval(pollHealth, HEALTH_POLL_MS);
    const endSession = on_session_expired((message) => {
      if (noticeRef.current !== null) return;
      noticeState(message);
      addLog('error', 'SESSION', `${message} — sign in again to keep borrowing credentials. Your open requests are untouched.`, {
        ok: false,
      });
    });
    const endStepUp = on_step_up_required(() => setStepUpPending(true));
    return () => {
      window.clearInterval(poll);
      endSession();
      endStepUp();
    };
  }, [adoptStatus, pollHealth, addLog, showError]);

  useEffect(() => {
    if (signedInAs !== null && loaded) runStepUpCheck();
  }, [signedInAs, loaded, runStepUpCheck]);

  const signedIn = useCallback(
    (email: string) => {
      signedInState(email);
      clearError();
    },
    [clearError],
  );

  const { mayDiscardAll, reset: closeTabs } = tabs;
  const signOut = useCallback(async (): Promise<boolean> => {
    if (!(await mayDiscardAll())) return false;
    try {
      await vaviz_logout();
    } catch {
      return false;
    }
    clearStepUp();
    signedInState(null);
    closeWorkspace();
    closeTabs();
    return true;
  }, [closeWorkspace, mayDiscardAll, closeTabs]);

  const signedInAgain = useCallback(
    (email: string) => {
      noticeState(null);
      clearStepUp();
      signedInState(email);
      addLog('request', 'SESSION', 'signed in again — borrowing resumed', { ok: true });
      runStepUpCheck();
    },
    [addLog, runStepUpCheck],
  );

  const signOutInstead = useCallback(async () => {
    if (await signOut()) noticeState(null);
  }, [signOut]);

  const serverChanged = useCallback(
    (base: string) => {
      serverGen.current += 1;
      setServerBase(base);
      clearError();
      setHealth(null);
      noticeState(null);
      clearStepUp();
      signedInState(null);
      closeWorkspace();
      vaviz_status().then(adoptStatus, () => {});
      pollHealth();
    },
    [adoptStatus, pollHealth, clearError, closeWorkspace],
  );

  const stepUpVerified = useCallback(() => {
    clearStepUp();
    addLog('request', 'SESSION', 'second factor verified — syncing and borrowing resumed', { ok: true });
    askQuietPull();
  }, [addLog]);

  const putOffStepUp = useCallback(() => {
    setStepUpDismissed(true);
    requestAnimationFrame(() => document.querySelector<HTMLElement>('.syncbtn.paused')?.focus());
  }, []);

  const resumeStepUp = useCallback(() => setStepUpDismissed(false), []);

  const stepUpShows = stepUpPending && !stepUpDismissed && sessionNotice === null && signedInAs !== null;

  return useMemo(
    () => ({
      status,
      health,
      serverBase,
      addressKnown,
      signedInAs,
      sessionNotice,
      stepUpPending,
      stepUpShows,
      quietPulls,
      signedIn,
      signOut,
      signedInAgain,
      signOutInstead,
      serverChanged,
      stepUpVerified,
      putOffStepUp,
      resumeStepUp,
    }),
    [status, health, serverBase, addressKnown, signedInAs, sessionNotice, stepUpPending, stepUpShows, quietPulls, signedIn, signOut, signedInAgain, signOutInstead, serverChanged, stepUpVerified, putOffStepUp, resumeStepUp],
  );
}

export const SessionContext = createContext<Session | null>(null);

export function useSession(): Session {
  return useRequiredContext(SessionContext, 'useSession');
}
