import { useEffect, useRef, useState, type FormEvent } from 'react';
import {
  display_failure,
  factor_unapproved_hint,
  listen_while,
  open_external,
  portal_link,
  SSO_RESULT_EVENT,
  vaviz_login,
  vaviz_login_mfa,
  vaviz_signup_mode,
  vaviz_sso_cancel,
  vaviz_sso_discover,
  vaviz_sso_start,
  type LoginResult,
  type SsoOutcome,
  type SsoProvider,
} from '../bridge';
import {
  account_link,
  by_invitation,
  factor_text,
  normalise_signup_mode,
  provider_label,
  sso_email_error,
  sso_message,
  validate_code,
  validate_password_step,
  type FieldErrors,
} from './signin_rules';
import { BrowserWait } from './BrowserWait';
import { CodeField } from './CodeField';

interface Props {
  base: string;
  onSignedIn: (email: string) => void;
  reauth?: boolean;
  onStep?: (step: 'password' | 'mfa') => void;
}

export function SignInForm({ base, onSignedIn, reauth = false, onStep }: Props) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [mfaToken, setMfaToken] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [formError, setFormError] = useState<string | null>(null);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [providers, setProviders] = useState<SsoProvider[] | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [signupMode, setSignupMode] = useState<string | null>(null);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);
  const codeRef = useRef<HTMLInputElement>(null);
  const signedIn = useRef(onSignedIn);
  signedIn.current = onSignedIn;

  const step = mfaToken !== null ? 'mfa' : 'password';
  useEffect(() => onStep?.(step), [step, onStep]);

  useEffect(() => {
    let live = true;
    vaviz_signup_mode().then(
      (mode) => {
        if (live) setSignupMode(normalise_signup_mode(mode));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [base]);

  useEffect(
    () =>
      listen_while<SsoOutcome>(SSO_RESULT_EVENT, (e) => {
        const p = e.payload ?? ({} as SsoOutcome);
        setWaiting(false);
        if (p.status === 'ok' && typeof p.email === 'string' && p.email !== '') signedIn.current(p.email);
        else setFormError(sso_message(p.code));
      }),
    [],
  );

  const showFailure = (e: unknown) => {
    const hint = factor_unapproved_hint(e);
    setFormError(hint !== null ? factor_text(hint) : display_failure(e));
  };

  const takeResult = (r: LoginResult) => {
    if (r && r.status === 'mfa_required') {
      setMfaToken(r.mfa_token ?? '');
      setCode('');
      return;
    }
    if (r && typeof r.email === 'string' && r.email !== '') onSignedIn(r.email);
  };

  const submitPassword = async () => {
    const errors = validate_password_step(email, password);
    setFieldErrors(errors);
    if (errors.email || errors.password) {
      (errors.email ? emailRef : passwordRef).current?.focus();
      return;
    }
    setBusy(true);
    setFormError(null);
    try {
      takeResult(await vaviz_login(email, password));
    } catch (e) {
      showFailure(e);
    } finally {
      setBusy(false);
    }
  };

  const submitCode = async () => {
    const errors = validate_code(code);
    setFieldErrors(errors);
    if (errors.code) {
      codeRef.current?.focus();
      return;
    }
    setBusy(true);
    setFormError(null);
    try {
      takeResult(await vaviz_login_mfa(mfaToken ?? '', code));
    } catch (e) {
      showFailure(e);
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    void (step === 'mfa' ? submitCode() : submitPassword());
  };

  const startProvider = async (p: SsoProvider) => {
    setBusy(true);
    setFormError(null);
    try {
      const address = await vaviz_sso_start(p.id);
      await open_external(address, base);
      setProviders(null);
      setWaiting(true);
    } catch (e) {
      vaviz_sso_cancel().catch(() => {});
      setFormError(display_failure(e));
    } finally {
      setBusy(false);
    }
  };

  const discover = async () => {
    const problem = sso_email_error(email);
    if (problem) {
      setFieldErrors((f) => ({ ...f, email: problem }));
      emailRef.current?.focus();
      return;
    }
    setBusy(true);
    setFormError(null);
    let found: SsoProvider[] = [];
    try {
      found = (await vaviz_sso_discover(email.trim()))?.providers ?? [];
    } catch (e) {
      setFormError(display_failure(e));
      setBusy(false);
      return;
    }
    setBusy(false);
    if (found.length === 0) {
      setFormError('No identity provider is set up for that email domain. Sign in with your password instead.');
    } else if (found.length === 1) {
      await startProvider(found[0]);
    } else {
      setProviders(found);
    }
  };

  const cancelWait = () => {
    vaviz_sso_cancel().catch(() => {});
    setWaiting(false);
    setProviders(null);
  };

  const openLink = async (path: string) => {
    const link = portal_link(base, path);
    try {
      await open_external(link, base);
    } catch (e) {
      setFormError(`Couldn't open ${link}: ${display_failure(e)}`);
    }
  };

  const link = account_link(signupMode);

  if (step === 'mfa') {
    return (
      <form className="signin-form" onSubmit={submit} noValidate>
        <p className="signin-intro">Enter the code from your authenticator app.</p>
        <CodeField
          inputRef={codeRef}
          placeholder="123456 or a backup code"
          value={code}
          error={fieldErrors.code}
          onChange={(v) => {
            setCode(v);
            setFieldErrors((f) => ({ ...f, code: undefined }));
          }}
        />
        {formError && <div className="form-err" role="alert">{formError}</div>}
        <button type="submit" className="send wide" disabled={busy}>
          {busy ? 'Signing in…' : 'Verify'}
        </button>
      </form>
    );
  }

  return (
    <form className="signin-form" onSubmit={submit} noValidate>
      <p className="signin-intro">
        {reauth ? 'Confirm your Plorvex password to carry on where you left off.' : 'Sign in with your Plorvex account.'}
      </p>
      <label className="field">
        <span>Email</span>
        <input
          ref={emailRef}
          autoFocus
          type="email"
          autoComplete="username"
          value={email}
          aria-invalid={fieldErrors.email ? true : undefined}
          onChange={(e) => {
            setEmail(e.target.value);
            setFieldErrors((f) => ({ ...f, email: undefined }));
          }}
        />
        {fieldErrors.email && <span className="field-err" role="alert">{fieldErrors.email}</span>}
      </label>
      {/* The Show toggle follows the field, so Tab goes from the email to the password; the layout draws it beside the label. */}
      <label className="field field-toggled">
        <span>Password</span>
        <input
          ref={passwordRef}
          type={showPassword ? 'text' : 'password'}
          autoComplete="current-password"
          value={password}
          aria-invalid={fieldErrors.password ? true : undefined}
          onChange={(e) => {
            setPassword(e.target.value);
            setFieldErrors((f) => ({ ...f, password: undefined }));
          }}
        />
        <button type="button" className="linklike field-toggle" onClick={() => setShowPassword((s) => !s)}>
          {showPassword ? 'Hide' : 'Show'}
        </button>
        {fieldErrors.password && <span className="field-err" role="alert">{fieldErrors.password}</span>}
      </label>
      {formError && <div className="form-err" role="alert">{formError}</div>}
      {waiting ? (
        <BrowserWait
          className="sso-wait"
          title="Finish signing in in your browser."
          text="Plorvex API picks it up on its own once your identity provider is done."
          onCancel={cancelWait}
        />
      ) : (
        <>
          <button type="submit" className="send wide" disabled={busy}>
            {busy ? 'Signing in…' : reauth ? 'Sign in again' : 'Sign in'}
          </button>
          <div className="orsep">
            <span>or</span>
          </div>
          {providers && providers.length > 1 ? (
            <div className="sso-providers">
              <p>Choose your identity provider.</p>
              {providers.map((p) => (
                <button key={p.id} type="button" className="ghost wide" disabled={busy} onClick={() => void startProvider(p)}>
                  {provider_label(p)}
                </button>
              ))}
            </div>
          ) : (
            <button type="button" className="ghost wide" disabled={busy} onClick={() => void discover()}>
              Sign in with single sign-on
            </button>
          )}
        </>
      )}
      <div className="signin-links">
        {link !== null && (
          <button type="button" className="linklike" onClick={() => void openLink('/?signup=1')}>
            {link === 'invitation' ? 'Have an invitation? Register' : 'Create account'}
          </button>
        )}
        <button type="button" className="linklike" onClick={() => void openLink('/?recover=1')}>
          Forgot password?
        </button>
      </div>
      {by_invitation(signupMode) && <p className="signin-note">Accounts on this server are by invitation.</p>}
    </form>
  );
}
