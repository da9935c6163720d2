import { useLayoutEffect, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { filter_entries, menu_position, submenu_position, type MenuItem } from './menu_rules';

export type { MenuItem } from './menu_rules';

interface Props {
  x: number;
  y: number;
  items: MenuItem[];
  onClose: () => void;
}

const stop = (e: ReactMouseEvent) => e.stopPropagation();

export function ContextMenu({ x, y, items, onClose }: Props) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });
  const [openSub, setOpenSub] = useState<number | null>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(menu_position(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y, items]);

  useEffect(() => {
    const close = () => onClose();
    // Escape closes the menu only, not a dialog the menu was opened from.
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      onClose();
    };
    document.addEventListener('click', close);
    document.addEventListener('contextmenu', close);
    window.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('click', close);
      document.removeEventListener('contextmenu', close);
      window.removeEventListener('keydown', key, true);
    };
  }, [onClose]);

  const choose = (item: MenuItem) => {
    item.onClick?.();
    onClose();
  };

  // Drawn at the end of the page, outside any scrolling box of the part it was
  // opened from (the rail's tree): focusing or revealing an entry then scrolls nothing.
  return createPortal(
    <div
      ref={box}
      className="ctxmenu"
      role="menu"
      style={{ left: place.left, top: place.top }}
      onClick={stop}
      onContextMenu={stop}
    >
      {items.map((item, i) => {
        if (item.sep) return <div key={i} className="ctxsep" role="separator" />;
        if (item.submenu) {
          return (
            <SubmenuRow
              key={i}
              item={item}
              open={openSub === i}
              onOpen={() => setOpenSub(i)}
              onChoose={choose}
            />
          );
        }
        return <MenuEntry key={i} item={item} onChoose={choose} onPoint={() => setOpenSub(null)} />;
      })}
    </div>,
    document.body,
  );
}

function MenuEntry({ item, onChoose, onPoint }: { item: MenuItem; onChoose: (item: MenuItem) => void; onPoint?: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      className={'ctxitem' + (item.danger ? ' danger' : '')}
      disabled={item.disabled}
      onMouseEnter={onPoint}
      onClick={() => onChoose(item)}
    >
      {item.label}
    </button>
  );
}

function SubmenuRow({
  item,
  open,
  onOpen,
  onChoose,
}: {
  item: MenuItem;
  open: boolean;
  onOpen: () => void;
  onChoose: (item: MenuItem) => void;
}) {
  const row = useRef<HTMLButtonElement>(null);
  const sub = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const [filter, setFilter] = useState('');
  const [place, setPlace] = useState<{ left: number; top: number; flip: boolean } | null>(null);

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    setFilter('');
    search.current?.focus({ preventScroll: true });
  }, [open]);

  const shown = filter_entries(item.submenu ?? [], filter);

  // The submenu is fixed to the window, so the parent's scrolling box does not
  // clip it; it is measured and placed beside its row before it is painted.
  useLayoutEffect(() => {
    if (!open) return;
    const r = row.current?.getBoundingClientRect();
    const s = sub.current?.getBoundingClientRect();
    if (r && s) setPlace(submenu_position(r, s.width, s.height, window.innerWidth, window.innerHeight));
  }, [open, shown.length]);
  return (
    <div className="ctxsubwrap">
      <button
        ref={row}
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open}
        className="ctxitem has-sub"
        disabled={item.disabled}
        onMouseEnter={onOpen}
        onClick={onOpen}
      >
        <span>{item.label}</span>
        <span className="ctxchev">›</span>
      </button>
      {open && (
        <div
          ref={sub}
          className={'ctxmenu ctxsub' + (place?.flip ? ' flip' : '')}
          role="menu"
          style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, opacity: 0, pointerEvents: 'none' }}
        >
          {item.searchable && (
            <input
              ref={search}
              className="ctxsearch"
              placeholder="Filter…"
              value={filter}
              onChange={(e) => setFilter(e.target.value)}
            />
          )}
          <div className="ctxsubscroll">
            {shown.length === 0 && <div className="ctxempty">No matches</div>}
            {shown.map((entry, i) =>
              entry.sep ? (
                <div key={i} className="ctxsep" role="separator" />
              ) : (
                <MenuEntry key={i} item={entry} onChoose={onChoose} />
              ),
            )}
          </div>
        </div>
      )}
    </div>
  );
}
