// A folder's head in the tree (and its settings panel when open). Its items are
// rows of the collection's list after it, indented as they would sit inside it.
import type { Folder } from '../workspace/document';
import { display_name, folders_of } from '../workspace/tree';
import { FolderSettingsPanel } from './CollectionPanels';
import { RenameInput } from './RenameInput';
import { useSidebar } from './sidebar_context';
import { folder_menu } from './sidebar_menus';
import { folder_key } from './tree_focus';
import { rowKeys } from '../widgets/roving_tree';

export function FolderNode({ cid, folder: f, indent }: { cid: string; folder: Folder; indent: number }) {
  const tree = useSidebar();
  const collapsed = tree.isCollapsed(f.id);
  const renaming = tree.renaming === f.id;
  const settingsOpen = tree.panelOpen('vars', f.id);
  const direct = f.requests.length + folders_of(f).length;
  const rowId = `f:${f.id}`;

  const menu = () =>
    folder_menu(
      { cid, folder: f, shown: tree.shown, settingsOpen },
      { rename: () => tree.startRename(f.id), toggleSettings: () => tree.togglePanel('vars', f.id) },
      tree.cb,
    );

  return (
    <div className="folder" style={indent > 0 ? { marginLeft: indent } : undefined}>
      <div
        className={'folder-head' + (tree.dragOver === rowId ? ' dragover' : '')}
        title="Drag to reorder · drop a request to move it in · right-click for actions"
        role="treeitem"
        aria-expanded={!collapsed}
        {...tree.rowProps(folder_key(cid, f.id))}
        onClick={() => tree.toggleCollapsed(f.id)}
        onKeyDown={rowKeys({
          act: () => tree.toggleCollapsed(f.id),
          rename: () => tree.startRename(f.id),
          remove: tree.cb.onDeleteFolder && (() => tree.cb.onDeleteFolder?.(cid, f.id)),
          menu: (row) => tree.openMenuAt(row, menu()),
        })}
        onContextMenu={(e) => tree.openMenu(e, menu())}
        {...tree.dragFrom({ cid, id: f.id, kind: 'folder' }, !renaming)}
        {...tree.dropOn({ kind: 'folder', cid, id: f.id }, rowId)}
      >
        <span className={'caret chev' + (collapsed ? '' : ' down')}>▸</span>
        {renaming ? (
          <RenameInput initial={f.name} onRename={(name) => tree.cb.onRenameFolder?.(cid, f.id, name)} onDone={tree.endRename} />
        ) : (
          <span className="fname">{display_name(f.name)}</span>
        )}
        {direct > 0 && <span className="fcount">{direct}</span>}
      </div>
      {settingsOpen && <FolderSettingsPanel cid={cid} folder={f} />}
    </div>
  );
}
