import { useLayoutEffect, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { focus_element, is_tab } from './focusables';
import { filter_entries, menu_position, submenu_position, type MenuItem } from './menu_rules';
import { menu_items, move_in_menu, useMenuKeys } from './use_menu_keys';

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
  const onKeyDown = useMenuKeys(box, onClose);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(menu_position(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y, items]);

  useEffect(() => {
    const close = () => onClose();
    // Escape closes the menu, its open submenu with it, and not a dialog the menu was opened
    // from; the focus goes back to what opened the menu (Left leaves a submenu alone).
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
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
      onKeyDown={onKeyDown}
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
              onLeave={() => setOpenSub(null)}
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
  onLeave,
  onChoose,
}: {
  item: MenuItem;
  open: boolean;
  onOpen: () => void;
  onLeave: () => void;
  onChoose: (item: MenuItem) => void;
}) {
  const row = useRef<HTMLButtonElement>(null);
  const sub = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const [filter, setFilter] = useState('');
  const [place, setPlace] = useState<{ left: number; top: number; flip: boolean } | null>(null);
  // Opened from the keyboard, the submenu takes the focus onto its first entry.
  const byKey = useRef(false);

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    setFilter('');
    if (search.current) search.current.focus({ preventScroll: true });
    else if (byKey.current && sub.current) focus_element(menu_items(sub.current)[0], false);
    byKey.current = false;
  }, [open]);

  const openByKey = () => {
    byKey.current = true;
    if (open) {
      if (sub.current) focus_element(search.current ?? menu_items(sub.current)[0]);
    } else onOpen();
  };
  const rowKey = (e: ReactKeyboardEvent) => {
    if (e.key !== 'ArrowRight' && e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    openByKey();
  };
  const leave = () => {
    onLeave();
    focus_element(row.current);
  };
  // Up and Down move among the entries (from the filter box onto the first), Left goes back to the row.
  const subKey = (e: ReactKeyboardEvent) => {
    const box = sub.current;
    // Tab closes the whole menu, as from any of its items.
    if (!box || is_tab(e)) return;
    e.stopPropagation();
    const inField = e.target === search.current;
    if (e.key === 'ArrowLeft' && !inField) {
      e.preventDefault();
      leave();
    } else if (inField && e.key === 'ArrowDown') {
      e.preventDefault();
      focus_element(menu_items(box)[0]);
    } else if (inField && e.key === 'ArrowUp') {
      e.preventDefault();
    } else if (!inField || e.key === 'PageDown' || e.key === 'PageUp') {
      if (move_in_menu(box, e.key)) e.preventDefault();
    }
  };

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
        onKeyDown={rowKey}
      >
        <span>{item.label}</span>
        <span className="ctxchev">›</span>
      </button>
      {open && (
        <div
          ref={sub}
          className={'ctxmenu ctxsub' + (place?.flip ? ' flip' : '')}
          role="menu"
          aria-label={item.label}
          style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, opacity: 0, pointerEvents: 'none' }}
          onKeyDown={subKey}
        >
          {item.searchable && (
            <input
              ref={search}
              className="ctxsearch"
              placeholder="Filter…"
              aria-label="Filter"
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
