// The top bar: the sidebar toggle, the brand and version, the server's
// reachability, the step-up reminder, the layout and theme pickers, settings
// and the account.
import { memo, useEffect, useRef, useState, type ReactNode } from 'react';
import { useSession } from '../account/session_state';
import { LayoutMark } from '../appearance/LayoutMark';
import { LAYOUTS, find_layout } from '../appearance/layouts';
import { usePreferences } from '../appearance/preferences_state';
import { THEMES, find_theme, swatch_background } from '../appearance/themes';
import { useSync } from '../sync/sync_state';
import { BrandMark } from '../widgets/BrandMark';
import { primary_key } from '../widgets/keys';
import { menuButtonKeys, useMenuKeys } from '../widgets/use_menu_keys';
import { avatar_of, reach_tooltip, shown_address } from './topbar_model';

type Menu = 'theme' | 'layout' | null;

// Drawn again for what it shows (the session, the health), not with every drawing of the window.
export const TopBar = memo(function TopBar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { themeId, chooseTheme, layoutId, chooseLayout, toggleRail } = usePreferences();
  const { health, status, signedInAs, stepUpPending, resumeStepUp, signOut } = useSession();
  const { syncing, syncNow } = useSync();
  const [menu, setMenu] = useState<Menu>(null);
  const themeRef = useRef<HTMLDivElement>(null);
  const layoutRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (menu === null) return;
    const picker = menu === 'theme' ? themeRef : layoutRef;
    const close = (e: MouseEvent) => {
      if (!picker.current?.contains(e.target as Node)) setMenu(null);
    };
    document.addEventListener('click', close);
    return () => document.removeEventListener('click', close);
  }, [menu]);

  const toggle = (which: Menu) => (e: React.MouseEvent) => {
    e.nativeEvent.stopImmediatePropagation();
    setMenu((m) => (m === which ? null : which));
  };

  const layout = find_layout(layoutId);
  const theme = find_theme(themeId);
  const reachable = health?.reachable === true;

  return (
    <header className="topbar">
      <button type="button" className="hamb" title="Toggle sidebar" onClick={toggleRail}>
        ☰
      </button>
      <div className="brand">
        <BrandMark size={26} />
        <div className="wordmark">
          <span className="wm-top">Plorvex</span>
          <span className="wm-sub">API</span>
        </div>
        {status && (
          <span className="ver" title={`core ${status.name} · ${status.enabled ? 'enabled' : 'disabled'}`}>
            v{status.version}
          </span>
        )}
      </div>
      <div className="spacer" />
      <div className="reach" title={reach_tooltip(health)}>
        <span className={'dot' + (reachable ? '' : ' down')} /> {shown_address(health)}
      </div>
      {signedInAs && stepUpPending && (
        <button
          type="button"
          className="syncbtn paused"
          title="Syncing and borrowing credentials resume once you verify a second factor"
          onClick={resumeStepUp}
        >
          Sync paused: finish signing in
        </button>
      )}
      {signedInAs && !stepUpPending && (
        <button
          type="button"
          className={'syncbtn' + (syncing ? ' spinning' : '')}
          title="Sync now — pull your synced collections and environments from the vault"
          disabled={syncing}
          onClick={syncNow}
        >
          <SyncIcon /> {syncing ? 'Syncing…' : 'Sync'}
        </button>
      )}
      <div className="themepick layoutpick" ref={layoutRef}>
        <button
          type="button"
          title="Layout — independent of theme"
          aria-haspopup="menu"
          aria-expanded={menu === 'layout'}
          onClick={toggle('layout')}
          onKeyDown={menuButtonKeys(() => setMenu('layout'))}
        >
          <LayoutMark id={layout.id} /> {layout.name} ▾
        </button>
        {menu === 'layout' && (
          <PickerMenu
            items={LAYOUTS.map((l) => ({ id: l.id, mark: <LayoutMark id={l.id} />, name: l.name, note: l.tagline }))}
            current={layout.id}
            onClose={() => setMenu(null)}
            onPick={(id) => {
              chooseLayout(id);
              setMenu(null);
            }}
          />
        )}
      </div>
      <div className="themepick" ref={themeRef}>
        <button
          type="button"
          aria-haspopup="menu"
          aria-expanded={menu === 'theme'}
          onClick={toggle('theme')}
          onKeyDown={menuButtonKeys(() => setMenu('theme'))}
        >
          <span className="swatch" style={{ background: swatch_background(theme) }} /> <span className="tpname">{theme.name}</span> ▾
        </button>
        {menu === 'theme' && (
          <PickerMenu
            items={THEMES.map((t) => ({
              id: t.id,
              mark: <span className="sw" style={{ background: swatch_background(t) }} />,
              name: t.name,
              note: t.description,
            }))}
            current={theme.id}
            onClose={() => setMenu(null)}
            onPick={(id) => {
              chooseTheme(id);
              setMenu(null);
            }}
          />
        )}
      </div>
      <button type="button" className="hamb settingsbtn" title={`Settings (${primary_key()}+,)`} onClick={onOpenSettings}>
        <GearIcon />
      </button>
      {signedInAs && (
        <div className="acct">
          <span className="avatar">{avatar_of(signedInAs)}</span>
          <span className="acct-email">{signedInAs}</span>
          <button type="button" className="linklike" onClick={() => void signOut()}>
            Sign out
          </button>
        </div>
      )}
    </header>
  );
});

interface PickerItem {
  id: string;
  mark: ReactNode;
  name: string;
  note: string;
}

function PickerMenu({ items, current, onPick, onClose }: { items: PickerItem[]; current: string; onPick: (id: string) => void; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  // The focus starts on the choice in force.
  const onKeyDown = useMenuKeys(box, onClose, (entries) => entries.find((el) => el.getAttribute('aria-checked') === 'true'));
  return (
    <div className="menu" role="menu" ref={box} onKeyDown={onKeyDown}>
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          role="menuitemradio"
          aria-checked={item.id === current}
          data-id={item.id}
          className={'mi' + (item.id === current ? ' on' : '')}
          onClick={() => onPick(item.id)}
        >
          {item.mark}
          <span className="tn">{item.name}</span>
          <span className="td">{item.note}</span>
        </button>
      ))}
    </div>
  );
}

function SyncIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true" className="syncicon" fill="none" stroke="currentColor" strokeWidth="1.5">
      <path d="M13.5 8a5.5 5.5 0 0 1-9.6 3.7M2.5 8a5.5 5.5 0 0 1 9.6-3.7" />
      <path d="M12.5 1.8v2.6H9.9M3.5 14.2v-2.6h2.6" />
    </svg>
  );
}

function GearIcon() {
  return (
    <svg width="15" height="15" viewBox="0 0 16 16" aria-hidden="true" className="gearicon">
      <circle cx="8" cy="8" r="2.4" />
      <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
    </svg>
  );
}
