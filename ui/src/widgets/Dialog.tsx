// A modal with a title and a "Close" link; a press outside it, or Escape, closes it.
import type { ReactNode } from 'react';
import { useEscape } from './dismiss';

interface Props {
  className: string;
  label: string;
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

export function Dialog({ className, label, title, onClose, children }: Props) {
  useEscape(onClose);
  return (
    <div className="modal-overlay" onMouseDown={onClose}>
      <div className={'modal ' + className} role="dialog" aria-label={label} onMouseDown={(e) => e.stopPropagation()}>
        <div className="modal-head rowhead">
          <h2>{title}</h2>
          <button type="button" className="linklike" onClick={onClose}>
            Close
          </button>
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>
  );
}

/** Whether any dialog (a modal, the palette, a confirmation) is on screen: keys then belong to it. */
export function a_dialog_shows(): boolean {
  return document.querySelector('[role="dialog"], [role="alertdialog"]') !== null;
}
