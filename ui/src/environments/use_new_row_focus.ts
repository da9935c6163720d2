// A row added to a scrolling list of variables gets the keyboard, which also
// brings it whole into view, however far down the list it lands.
import { useEffect, useRef } from 'react';

/** `rows` goes on the list; `added()` before a change that appends a row. */
export function useNewRowFocus(count: number) {
  const rows = useRef<HTMLDivElement>(null);
  const asked = useRef(false);
  useEffect(() => {
    if (!asked.current) return;
    asked.current = false;
    const last = [...(rows.current?.querySelectorAll('.envrow') ?? [])].pop();
    last?.querySelector('input')?.focus();
  }, [count]);
  return {
    rows,
    added: () => {
      asked.current = true;
    },
  };
}
