// One collection of the tree: its head, its open panels and its items.
import type { Collection } from '../workspace/document';
import { count_requests, display_name, folders_of } from '../workspace/tree';
import { CollectionAuthPanel, DocsPanel, VariablesPanel } from './CollectionPanels';
import { CollectionItems } from './CollectionItems';
import { count_of } from './messages';
import { RenameInput } from './RenameInput';
import { useSidebar } from './sidebar_context';
import { collection_menu } from './sidebar_menus';
import { collection_key } from './tree_focus';
import { rowKeys } from '../widgets/roving_tree';

export function CollectionNode({ collection: c }: { collection: Collection }) {
  const tree = useSidebar();
  const { cb } = tree;
  const collapsed = tree.isCollapsed(c.id);
  const renaming = tree.renaming === c.id;
  const running = tree.runningId === c.id;
  const n = count_requests(c);
  const k = folders_of(c).length;
  const over = tree.dragOver === `c:${c.id}`;

  const menu = () =>
    collection_menu(
      {
        collection: c,
        collapsed,
        panels: { auth: tree.panelOpen('auth', c.id), vars: tree.panelOpen('vars', c.id), docs: tree.panelOpen('docs', c.id) },
        workspaces: tree.workspaces,
        shown: tree.shown.length,
        running,
      },
      {
        toggleCollapse: () => tree.toggleCollapsed(c.id),
        rename: () => tree.startRename(c.id),
        toggleAuth: () => tree.togglePanel('auth', c.id),
        toggleVars: () => tree.togglePanel('vars', c.id),
        toggleDocs: () => tree.togglePanel('docs', c.id),
      },
      cb,
    );

  return (
    <div className="coll">
      <div
        className={'coll-head' + (over ? ' dragover' : '')}
        title="Drag to reorder · right-click for actions"
        role="treeitem"
        aria-expanded={!collapsed}
        {...tree.rowProps(collection_key(c.id))}
        onClick={() => tree.toggleCollapsed(c.id)}
        onKeyDown={rowKeys({
          act: () => tree.toggleCollapsed(c.id),
          rename: () => tree.startRename(c.id),
          remove: cb.onDeleteCollection && (() => cb.onDeleteCollection?.(c.id)),
          menu: (row) => tree.openMenuAt(row, menu()),
        })}
        onContextMenu={(e) => tree.openMenu(e, menu())}
        {...tree.dragFrom({ cid: c.id, id: c.id, kind: 'collection' }, !renaming)}
        {...tree.dropOn({ kind: 'collection', cid: c.id }, `c:${c.id}`)}
      >
        <span className={'caret chev' + (collapsed ? '' : ' down')}>▸</span>
        {renaming ? (
          <RenameInput initial={c.name} onRename={(name) => cb.onRenameCollection?.(c.id, name)} onDone={tree.endRename} />
        ) : (
          <div className="coll-text">
            <div className="coll-name">
              {c.sync === true && (
                <span className="cloud" title="Synced to your vault">
                  ☁
                </span>
              )}
              {c.shared === true && (
                <span className="tag shared" title="Shared with you">
                  Shared{c.shared_role ? ` · ${c.shared_role === 'EDITOR' ? 'Editor' : 'Viewer'}` : ''}
                </span>
              )}
              <span
                className="cname"
                title="Double-click to rename"
                onDoubleClick={(e) => {
                  e.stopPropagation();
                  tree.startRename(c.id);
                }}
              >
                {display_name(c.name)}
              </span>
            </div>
            <div className="coll-sub">
              {count_of(n, 'request')}
              {k > 0 && ` · ${count_of(k, 'folder')}`}
            </div>
          </div>
        )}
        {n > 0 && cb.onRun && (
          <button
            type="button"
            className="runbtn"
            title="Run all requests (including folders)"
            // The tree is one stop of Tab: from the keyboard the head's menu (Shift+F10) runs it.
            tabIndex={-1}
            disabled={running}
            onClick={(e) => {
              e.stopPropagation();
              cb.onRun?.(c);
            }}
          >
            {running ? 'running…' : 'Run'}
          </button>
        )}
      </div>
      {tree.panelOpen('auth', c.id) && <CollectionAuthPanel collection={c} />}
      {tree.panelOpen('docs', c.id) && <DocsPanel collection={c} />}
      {tree.panelOpen('vars', c.id) && (
        <VariablesPanel
          variables={c.variables ?? []}
          hint="Variables scoped to this collection. They override globals and are overridden by the active environment."
          onChange={(vars) => cb.onSetCollectionVars?.(c.id, vars)}
        />
      )}
      <CollectionItems collection={c} collapsed={collapsed} />
    </div>
  );
}
