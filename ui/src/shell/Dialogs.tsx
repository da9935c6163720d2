import { useEffect, useRef } from 'react';
import { SignInForm } from './SignInForm';

export interface ConfirmRequest {
  message: string;
  title: string;
  danger: boolean;
  confirmLabel: string;
  resolve: (answer: boolean) => void;
}

export function ConfirmDialog({ request }: { request: ConfirmRequest }) {
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => ok.current?.focus(), [request]);
  return (
    <div className="modal-overlay" onMouseDown={() => request.resolve(false)}>
      <div className="modal confirm" role="alertdialog" aria-modal="true" onMouseDown={(e) => e.stopPropagation()}>
        <div className="modal-body">
          <b className="confirm-title">{request.title}</b>
          <p>{request.message}</p>
          <div className="modal-foot">
            <button type="button" className="ghost" onClick={() => request.resolve(false)}>
              Cancel
            </button>
            <button ref={ok} type="button" className={'send' + (request.danger ? ' danger' : '')} onClick={() => request.resolve(true)}>
              {request.confirmLabel}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

interface SessionProps {
  notice: string;
  base: string;
  onSignedIn: (email: string) => void;
  onSignOut: () => void;
}

export function SessionExpiredDialog({ notice, base, onSignedIn, onSignOut }: SessionProps) {
  return (
    <div className="modal-overlay">
      <div className="modal session" role="dialog" aria-modal="true" aria-labelledby="vaviz-session-title">
        <div className="modal-head">
          <h2 id="vaviz-session-title">Session expired</h2>
        </div>
        <div className="modal-body">
          <p>
            {notice}. Credentials are borrowed from your vault for each send, so a valid session is needed to keep working.
          </p>
          <p className="set-note">Your open requests, collections and audit ledger are untouched.</p>
          <SignInForm base={base} reauth onSignedIn={onSignedIn} />
          <div className="modal-foot">
            <button type="button" className="linklike" onClick={onSignOut}>
              Sign out instead
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
