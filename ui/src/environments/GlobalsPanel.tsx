// The workspace-wide global variables: every keystroke replaces the list.
import type { Pair } from '../workspace/document';

interface Props {
  globals: Pair[];
  onChange: (globals: Pair[]) => void;
  onClose: () => void;
}

export function GlobalsPanel({ globals, onChange, onClose }: Props) {
  const set = (i: number, pair: Pair) => onChange(globals.map((g, j) => (j === i ? pair : g)));
  return (
    <div className="envpanel globals">
      <div className="envpanel-head">
        <b>Global variables · {globals.length}</b>
        <span className="set-note">broadest scope — a collection or environment variable of the same name wins</span>
        <span className="sbgrow" />
        <button type="button" className="linklike" title="Collapse" onClick={onClose}>
          Close ×
        </button>
      </div>
      <div className="envrows">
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
      <button type="button" className="linklike" onClick={() => onChange([...globals, ['', '']])}>
        + Add global variable
      </button>
    </div>
  );
}
