// A saved request in the tree: click or Enter opens it, double-click or F2 renames it, Delete
// removes it, Shift+F10 or the Menu key opens its menu. The row handles its own keys, so it works
// however the tree draws its rows; the tree moves the focus between rows.
import type { SavedRequest } from '../workspace/document';
import { RenameInput } from './RenameInput';
import { useSidebar } from './sidebar_context';
import { request_menu } from './sidebar_menus';
import { request_key } from './tree_focus';
import { rowKeys } from '../widgets/roving_tree';

export function RequestRow({ cid, req, folderId }: { cid: string; req: SavedRequest; folderId: string | null }) {
  const tree = useSidebar();
  const renaming = tree.renaming === req.id;
  const rowId = `r:${req.id}`;
  const method = req.method || 'GET';

  const open = () => !renaming && tree.cb.onOpen?.(req, cid);
  const menu = () => request_menu({ cid, req, folderId, shown: tree.shown }, { rename: () => tree.startRename(req.id) }, tree.cb);

  return (
    <div
      className={'req' + (tree.activeId === req.id ? ' active' : '') + (tree.dragOver === rowId ? ' dragover' : '')}
      title="Click to open · double-click to rename · drag to reorder / move · right-click for actions"
      data-id={req.id}
      role="treeitem"
      {...tree.rowProps(request_key(cid, req.id))}
      onClick={open}
      onKeyDown={rowKeys({
        act: open,
        rename: () => tree.startRename(req.id),
        remove: tree.cb.onDeleteRequest && (() => tree.cb.onDeleteRequest?.(cid, req.id)),
        menu: (row) => tree.openMenuAt(row, menu()),
      })}
      onDoubleClick={() => tree.startRename(req.id)}
      onContextMenu={(e) => tree.openMenu(e, menu())}
      {...tree.dragFrom({ cid, id: req.id, kind: 'request' }, !renaming)}
      {...tree.dropOn({ kind: 'request', cid, id: req.id, folderId }, rowId)}
    >
      <span className={'m ' + method.toLowerCase()}>{method}</span>
      {renaming ? (
        <RenameInput initial={req.name} onRename={(name) => tree.cb.onRenameRequest?.(cid, req.id, name)} onDone={tree.endRename} />
      ) : (
        <span className="rname">{req.name}</span>
      )}
    </div>
  );
}
