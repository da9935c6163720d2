import { useEffect, useRef, useState, type FormEvent } from 'react';
import {
  BROWSER_STEP_UP_WAIT_MS,
  failure_text,
  listen_while,
  open_external,
  portal_link,
  display_failure,
  STEPUP_RESULT_EVENT,
  vaviz_step_up_browser_cancel,
  vaviz_step_up_browser_start,
  vaviz_step_up_factors,
  vaviz_step_up_totp,
  type StepUpBrowserOutcome,
} from '../bridge';
import { BrowserWait } from './BrowserWait';
import { CodeField } from './CodeField';
import { useSession } from './session_state';
import { STEPUP_TIMEOUT_TEXT, stepup_event_text, stepup_failure_text, totp_outcome_text } from './stepup_texts';
import { useEscape } from '../widgets/dismiss';
import { useDialogFocus } from '../widgets/use_dialog_focus';

const cancel_native_wait = () => {
  vaviz_step_up_browser_cancel().catch(() => {});
};

// The second-factor check a session needs before syncing and borrowing:
// a code from the authenticator app, or a passkey in the system browser.
export function StepUpDialog() {
  const session = useSession();
  const base = session.serverBase;
  const onVerified = session.stepUpVerified;
  const onDismiss = session.putOffStepUp;
  const onSignOut = () => void session.signOut();
  const [totp, setTotp] = useState<boolean | null>(null);
  const [code, setCode] = useState('');
  const [codeError, setCodeError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [needsSignIn, setNeedsSignIn] = useState(false);
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const codeRef = useRef<HTMLInputElement>(null);
  const passkeyRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const timer = useRef<number | null>(null);
  const live = useRef({ busy, waiting, onVerified, onDismiss });
  live.current = { busy, waiting, onVerified, onDismiss };

  const clearTimer = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  const endWait = () => {
    clearTimer();
    live.current.waiting = false;
    setWaiting(false);
  };
  const cancelWait = (refocus: boolean) => {
    cancel_native_wait();
    endWait();
    if (refocus) window.setTimeout(() => passkeyRef.current?.focus(), 0);
  };

  useEffect(() => {
    let mounted = true;
    vaviz_step_up_factors().then(
      (f) => mounted && setTotp(f?.totp === true),
      () => mounted && setTotp(true),
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(
    () =>
      listen_while<StepUpBrowserOutcome>(STEPUP_RESULT_EVENT, (e) => {
        const p = e.payload ?? ({} as StepUpBrowserOutcome);
        if (p.status === 'ok') {
          endWait();
          live.current.onVerified();
        } else if (live.current.waiting) {
          endWait();
          setError(stepup_event_text(p.code));
        }
      }),
    [],
  );

  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  useEscape(() => {
    if (live.current.busy) return;
    if (live.current.waiting) cancelWait(true);
    else live.current.onDismiss();
  });

  useEffect(
    () => () => {
      clearTimer();
      if (live.current.waiting) cancel_native_wait();
    },
    [],
  );

  useEffect(() => {
    if (waiting) cancelRef.current?.focus();
  }, [waiting]);

  const verifyCode = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || waiting) return;
    if (code.trim() === '') {
      setCodeError('Enter the code from your authenticator app.');
      codeRef.current?.focus();
      return;
    }
    setCodeError(null);
    setError(null);
    setBusy(true);
    try {
      const outcome = await vaviz_step_up_totp(code);
      setCode('');
      if (outcome?.status === 'ok') onVerified();
      else if (outcome?.status === 'step_up_factor_unproven') setNeedsSignIn(true);
      else setError(totp_outcome_text(String(outcome?.status), outcome?.hint));
    } catch (err) {
      setError(stepup_failure_text(failure_text(err)));
    } finally {
      setBusy(false);
    }
  };

  const startBrowser = async () => {
    if (busy || waiting) return;
    setCodeError(null);
    setError(null);
    setBusy(true);
    try {
      const address = await vaviz_step_up_browser_start();
      await open_external(address, base);
      live.current.waiting = true;
      setWaiting(true);
      clearTimer();
      timer.current = window.setTimeout(() => {
        cancel_native_wait();
        endWait();
        setError(STEPUP_TIMEOUT_TEXT);
      }, BROWSER_STEP_UP_WAIT_MS);
    } catch (err) {
      cancel_native_wait();
      setError(stepup_failure_text(failure_text(err)));
    } finally {
      setBusy(false);
    }
  };

  const openSettings = async () => {
    const link = portal_link(base, '/?view=settings&panel=mfa');
    try {
      await open_external(link, base);
    } catch (err) {
      setError(`Couldn't open ${link}: ${display_failure(err)}`);
    }
  };

  const notNow = () => {
    if (waiting) cancelWait(false);
    onDismiss();
  };

  const errorLine = error && (
    <div className="form-err" role="alert">
      {error}
    </div>
  );

  const browserBlock = waiting ? (
    <BrowserWait
      className="stepup-wait"
      title="Finish verifying in your browser."
      text="A Plorvex page has opened. Use your passkey or security key there and this app picks it up on its own."
      onCancel={() => cancelWait(true)}
      cancelRef={cancelRef}
    />
  ) : (
    <div className="stepup-browser">
      <button
        ref={passkeyRef}
        type="button"
        className={totp === false ? 'send wide' : 'ghost wide'}
        disabled={busy}
        onClick={() => void startBrowser()}
      >
        Use a passkey or security key
      </button>
      <p className="set-note">Opens the Plorvex web portal in your browser to verify there.</p>
    </div>
  );

  let body;
  if (needsSignIn) {
    body = (
      <>
        <p>
          This authenticator was added after this session signed in, so it cannot verify this session. Sign out, sign in
          again, then enter a code from it.
        </p>
        <button type="button" className="send wide" autoFocus onClick={onSignOut}>
          Sign out and sign in again
        </button>
      </>
    );
  } else {
    body = (
      <>
        <p>
          You signed in with a social account, which proves who you are but not that this device should reach your vault.
          Syncing and borrowing credentials resume once you verify a second factor.
        </p>
        <p className="set-note">Your open requests and collections are untouched, and you can keep working on them locally meanwhile.</p>
        {totp === null && <p aria-live="polite">Checking your sign-in methods…</p>}
        {totp === true && (
          <form onSubmit={(e) => void verifyCode(e)} noValidate>
            <CodeField
              inputRef={codeRef}
              disabled={busy}
              value={code}
              error={codeError}
              onChange={(v) => {
                setCode(v);
                setCodeError(null);
              }}
            />
            <p className="set-note">The six-digit code from your authenticator app. A backup code is not accepted here.</p>
            {errorLine}
            <button type="submit" className="send wide" disabled={busy || waiting}>
              {busy && !waiting ? 'Verifying…' : 'Verify'}
            </button>
            <div className="orsep">
              <span>or</span>
            </div>
            {browserBlock}
          </form>
        )}
        {totp === false && (
          <>
            <p>This account has no authenticator app. Verify with a passkey or security key in your browser.</p>
            {errorLine}
            {browserBlock}
            <p className="set-note">
              To use an authenticator app instead, add one in the web portal, then sign in to this app again.{' '}
              <button type="button" className="linklike" onClick={() => void openSettings()}>
                Open two-factor settings
              </button>
            </p>
          </>
        )}
      </>
    );
  }

  return (
    <div className="modal-overlay">
      <div ref={box} className="modal stepup" role="dialog" aria-modal="true" aria-labelledby="vaviz-stepup-title">
        <div className="modal-head">
          <h2 id="vaviz-stepup-title">{needsSignIn ? 'Sign in again to finish' : "Verify it's you"}</h2>
        </div>
        <div className="modal-body">
          {body}
          <div className="modal-foot">
            {!needsSignIn && (
              <button type="button" className="linklike" onClick={onSignOut}>
                Sign out instead
              </button>
            )}
            <button type="button" className="ghost" disabled={busy} onClick={notNow}>
              Not now
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
