// Shown when a command answered that the session expired: sign in again in
// place (the work on screen stays) or sign out.
import { useRef } from 'react';
import { SignInForm } from './SignInForm';
import { useSession } from './session_state';
import { useDialogFocus } from '../widgets/use_dialog_focus';

export function SessionExpiredDialog() {
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  const { sessionNotice, serverBase, signedInAgain, signOutInstead } = useSession();
  return (
    <div className="modal-overlay">
      <div ref={box} className="modal session" role="dialog" aria-modal="true" aria-labelledby="vaviz-session-title">
        <div className="modal-head">
          <h2 id="vaviz-session-title">Session expired</h2>
        </div>
        <div className="modal-body">
          <p>
            {sessionNotice}. Credentials are borrowed from your vault for each send, so a valid session is needed to keep working.
          </p>
          <p className="set-note">Your open requests, collections and audit ledger are untouched.</p>
          <SignInForm base={serverBase} reauth onSignedIn={signedInAgain} />
          <div className="modal-foot">
            <button type="button" className="linklike" onClick={() => void signOutInstead()}>
              Sign out instead
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
