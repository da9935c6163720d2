import { useEffect, useMemo, useRef, useState } from 'react';
import { palette_matches, type PaletteCommand } from './palette_match';
import { useDialogFocus } from '../widgets/use_dialog_focus';

export function Palette({ commands, onClose }: { commands: PaletteCommand[]; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  const shown = useMemo(() => palette_matches(commands, query), [commands, query]);

  useEffect(() => setSelected(0), [query]);
  useEffect(() => {
    list.current?.querySelector('.pal-row.on')?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const run = (c: PaletteCommand | undefined) => {
    if (!c) return;
    onClose();
    c.run();
  };
  const key = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected((s) => Math.min(s + 1, shown.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => Math.max(s - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(shown[selected]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    }
  };

  return (
    <div className="pal-overlay" onMouseDown={onClose}>
      <div ref={box} className="palette" role="dialog" aria-modal="true" aria-label="Command palette" onMouseDown={(e) => e.stopPropagation()}>
        <input
          autoFocus
          className="pal-input"
          placeholder="Type a command or search requests…"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={key}
        />
        <div className="pal-list" ref={list} role="listbox">
          {shown.length === 0 && <div className="pal-empty">No matches.</div>}
          {shown.map((c, i) => (
            <div key={c.id}>
              {(i === 0 || shown[i - 1].section !== c.section) && <div className="pal-section">{c.section}</div>}
              <div
                role="option"
                aria-selected={i === selected}
                className={'pal-row' + (i === selected ? ' on' : '')}
                onMouseMove={() => setSelected(i)}
                onClick={() => run(c)}
              >
                <span className="pal-label">{c.label}</span>
                {c.hint && <span className="pal-hint">{c.hint}</span>}
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
