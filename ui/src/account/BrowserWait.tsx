import type { Ref } from 'react';

/** The box shown while the system browser finishes a sign-in or a verification. */
export function BrowserWait({
  title,
  text,
  onCancel,
  cancelRef,
  className,
}: {
  title: string;
  text: string;
  onCancel: () => void;
  cancelRef?: Ref<HTMLButtonElement>;
  className: string;
}) {
  return (
    <div className={className} aria-live="polite">
      <b>{title}</b>
      <p>{text}</p>
      <button ref={cancelRef} type="button" className="linklike" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}
