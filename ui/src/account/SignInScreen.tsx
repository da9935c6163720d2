// The screen with no session: the product's pitch and the sign-in card.
import { useState } from 'react';
import { useErrorBar } from '../feedback/feedback_state';
import { BrandMark } from '../widgets/BrandMark';
import { ServerField } from './ServerField';
import { SignInForm } from './SignInForm';
import { useSession } from './session_state';
import { without_scheme } from './signin_rules';

export function SignInScreen() {
  const { serverBase: base, status, health, signedIn, serverChanged } = useSession();
  const errorBar = useErrorBar();
  const [step, setStep] = useState<'password' | 'mfa'>('password');
  return (
    <div className="signin">
      <div className="signin-pitch">
        <BrandMark size={44} />
        <h1>
          Plorvex <span className="signin-name">API</span>
        </h1>
        <p className="signin-tag">An API client that borrows your credentials instead of storing them.</p>
        <ul className="signin-points">
          <li>
            <b>Nothing stored here.</b> Auth is released from your vault just-in-time for one send, held in memory, then
            dropped.
          </li>
          <li>
            <b>Every release audited.</b> Each borrow lands in the audit ledger, and stays revocable at the vault.
          </li>
          <li>
            <b>Collections stay refs-only.</b> What syncs and what you export carries references, never secrets.
          </li>
        </ul>
      </div>
      <div className="signin-card">
        <div className="signin-cardhead">
          <h2>{step === 'mfa' ? 'Two-factor authentication' : 'Sign in'}</h2>
          <ServerField base={base} locked={status?.api_base_locked === true} onChanged={serverChanged} />
        </div>
        {errorBar && <div className="errbar">{errorBar}</div>}
        {health && !health.reachable && (
          <div className="errbar">
            Can't reach Plorvex at {without_scheme(health.base)}. Check the server address above, or your connection.
          </div>
        )}
        <SignInForm key={base} base={base} onSignedIn={signedIn} onStep={setStep} />
      </div>
    </div>
  );
}
