// The workspace-wide global variables: every keystroke replaces the list.
import { useEffect, useRef } from 'react';
import type { Pair } from '../workspace/document';
import { useNewRowFocus } from './use_new_row_focus';

interface Props {
  globals: Pair[];
  onChange: (globals: Pair[]) => void;
  onClose: () => void;
}

export function GlobalsPanel({ globals, onChange, onClose }: Props) {
  const set = (i: number, pair: Pair) => onChange(globals.map((g, j) => (j === i ? pair : g)));
  const fresh = useNewRowFocus(globals.length);
  // Opened from the menu, the panel comes into view above an environment's panel scrolled further down.
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => panel.current?.scrollIntoView({ block: 'nearest' }), []);
  return (
    <div className="envpanel globals" ref={panel}>
      <div className="envpanel-head">
        <b>Global variables · {globals.length}</b>
        <span className="set-note">broadest scope — a collection or environment variable of the same name wins</span>
        <span className="sbgrow" />
        <button type="button" className="linklike" title="Collapse" onClick={onClose}>
          Close ×
        </button>
      </div>
      <div className="envrows" ref={fresh.rows}>
        {globals.length === 0 && <div className="set-note">No global variables yet — Add global variable, below, creates one.</div>}
        {globals.map(([key, value], i) => (
          <div className="envrow" key={i}>
            <input placeholder="key" value={key} onChange={(e) => set(i, [e.target.value, value])} />
            <input placeholder="value" value={value} onChange={(e) => set(i, [key, e.target.value])} />
            <button type="button" className="linklike" onClick={() => onChange(globals.filter((_, j) => j !== i))}>
              ×
            </button>
          </div>
        ))}
      </div>
      <button type="button" className="linklike" onClick={() => (fresh.added(), onChange([...globals, ['', '']]))}>
        + Add global variable
      </button>
    </div>
  );
}
