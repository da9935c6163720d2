// The toasts of useFeedback().showToast, newest last.
import { useEffect } from 'react';
import { useFeedback } from './feedback_state';
import { toast_lifetime, type Toast } from './toasts_model';

export function Toasts() {
  const { toasts, dismissToast: onDismiss } = useFeedback();
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((t) => (
        <ToastRow key={t.id} toast={t} onDismiss={onDismiss} />
      ))}
    </div>
  );
}

function ToastRow({ toast, onDismiss }: { toast: Toast; onDismiss: (id: string) => void }) {
  useEffect(() => {
    const timer = window.setTimeout(() => onDismiss(toast.id), toast_lifetime(toast));
    return () => window.clearTimeout(timer);
  }, [toast, onDismiss]);
  return (
    <div className="toast" role="status">
      <span className="toast-msg">{toast.message}</span>
      {toast.undo && (
        <button
          type="button"
          className="linklike"
          onClick={() => {
            toast.undo?.();
            onDismiss(toast.id);
          }}
        >
          Undo
        </button>
      )}
      <button type="button" className="toast-x" title="Dismiss" aria-label="Dismiss" onClick={() => onDismiss(toast.id)}>
        ×
      </button>
    </div>
  );
}
