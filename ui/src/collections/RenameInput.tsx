// An inline name field: Enter or leaving it keeps a name that is not blank
// (trimmed), Escape leaves the name as it was.
import { useEffect, useRef, useState } from 'react';

interface Props {
  initial: string;
  onRename: (name: string) => void;
  onDone: () => void;
  className?: string;
}

export function RenameInput({ initial, onRename, onDone, className = 'rename' }: Props) {
  const [value, setValue] = useState(initial);
  const finished = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const finish = (keep: boolean) => {
    if (finished.current) return;
    finished.current = true;
    if (keep && value.trim() !== '') onRename(value.trim());
    onDone();
  };

  return (
    <input
      ref={field}
      className={className}
      value={value}
      aria-label="Name"
      onChange={(e) => setValue(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
    />
  );
}
