// A modal with a title and a "Close" link; a press outside it, or Escape, closes it.
// It holds the keyboard while open (focus in, Tab kept inside, focus back when it closes).
import { useRef, type ReactNode } from 'react';
import { useEscape } from './dismiss';
import { useDialogFocus } from './use_dialog_focus';

interface Props {
  className: string;
  label: string;
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

export function Dialog({ className, label, title, onClose, children }: Props) {
  useEscape(onClose);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  return (
    <div className="modal-overlay" onMouseDown={onClose}>
      <div ref={box} className={'modal ' + className} role="dialog" aria-modal="true" aria-label={label} onMouseDown={(e) => e.stopPropagation()}>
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
