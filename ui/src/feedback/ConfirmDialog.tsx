// The in-window confirmation asked through useFeedback().askConfirm.
import { useEffect, useRef } from 'react';
import { useEscape } from '../widgets/dismiss';
import { useDialogFocus } from '../widgets/use_dialog_focus';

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
  useEscape(() => request.resolve(false));
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  return (
    <div className="modal-overlay" onMouseDown={() => request.resolve(false)}>
      <div ref={box} className="modal confirm" role="alertdialog" aria-modal="true" onMouseDown={(e) => e.stopPropagation()}>
        <div className="modal-body">
          <b className="confirm-title">{request.title}</b>
          <p>{request.message}</p>
          <div className="modal-foot">
            <button type="button" className="ghost" onClick={() => request.resolve(false)}>
              Cancel
            </button>
            <button ref={ok} data-initial-focus type="button" className={'send' + (request.danger ? ' danger' : '')} onClick={() => request.resolve(true)}>
              {request.confirmLabel}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
