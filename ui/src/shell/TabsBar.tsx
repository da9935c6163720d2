// The tabs bar: one tab per open request with its unsaved mark, the new-tab
// button and the menu of all open tabs.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { RunTab } from '../runner/RunReportPanel';
import { useRunner } from '../runner/runner_state';
import { ContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { is_dirty, tab_labels, type EditorTab, type TabsModel } from '../workspace/tabs';
import { useTabs } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';

/** The method the tab's editor holds now: its draft's while it has one. */
const method_of = (model: TabsModel, t: EditorTab) => (model.drafts[t.tabId] ?? t.req).method || 'GET';

export function TabsBar() {
  const tabs = useTabs();
  const { panelShown } = useRunner();
  const { doc } = useWorkspace();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const n = tabs.tabs.length;
  const labels = useMemo(() => tab_labels(tabs.tabs, doc.collections), [tabs.tabs, doc.collections]);
  const label_of = (t: EditorTab) => labels.get(t.tabId) ?? '';
  // The active tab is scrolled into the strip's view when it changes.
  const strip = useRef<HTMLDivElement>(null);
  useEffect(() => {
    strip.current?.querySelector('.tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [tabs.activeId, n]);

  const openMenu = (e: MouseEvent<HTMLButtonElement>) => {
    // The menu closes on the next click anywhere; this one must not reach it.
    e.nativeEvent.stopImmediatePropagation();
    const r = e.currentTarget.getBoundingClientRect();
    setMenu(menu ? null : { x: r.right - 220, y: r.bottom + 4 });
  };

  const items: MenuItem[] = [
    ...tabs.tabs.map((t) => ({
      label: `${method_of(tabs, t)} ${label_of(t)}${is_dirty(tabs, t.tabId) ? ' (unsaved)' : ''}`,
      onClick: () => tabs.activate(t.tabId),
    })),
    { sep: true },
    { label: 'Close others', disabled: tabs.activeId === null || n < 2, onClick: () => void tabs.closeOthers(tabs.activeId ?? '') },
    { label: 'Close all', onClick: () => void tabs.closeAll() },
  ];

  return (
    <div className="tabsbar">
      <div className="tabs" ref={strip}>
        {tabs.tabs.map((t) => {
          const dirty = is_dirty(tabs, t.tabId);
          const label = label_of(t);
          const method = method_of(tabs, t);
          const close = () => void tabs.close(t.tabId);
          const show = () => tabs.activate(t.tabId);
          return (
            <div
              key={t.tabId}
              className={'tab' + (t.tabId === tabs.activeId && !panelShown ? ' active' : '') + (dirty ? ' dirty' : '')}
              title={`${method} ${label}${dirty ? ' — unsaved changes' : ''}`}
            >
              <span className={'tmeth ' + method.toLowerCase()}>{method}</span>
              <span className="tname" role="button" tabIndex={0} onClick={show} onKeyDown={(e) => e.key === 'Enter' && show()}>
                {label}
              </span>
              <span
                className="x"
                role="button"
                tabIndex={0}
                aria-label={`Close ${label}`}
                onClick={close}
                onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && close()}
              >
                {dirty ? '•' : '×'}
              </span>
            </div>
          );
        })}
        <RunTab />
        <button
          type="button"
          className="tab new"
          title="New request tab"
          aria-label="New request tab"
          onClick={tabs.openNew}
        >
          +
        </button>
      </div>
      {n > 0 && (
        <button type="button" className="tabsmenu" aria-label="All open tabs" title={`${n} open ${n === 1 ? 'tab' : 'tabs'}`} onClick={openMenu}>
          {n} ▾
        </button>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={items} onClose={() => setMenu(null)} />}
    </div>
  );
}
