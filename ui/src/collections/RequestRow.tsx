// A saved request in the tree: click or Enter opens it, double-click renames it.
// The row is in the tab order and handles its own keys, so it works however the tree draws its rows.
import type { SavedRequest } from '../workspace/document';
import { RenameInput } from './RenameInput';
import { useSidebar } from './sidebar_context';
import { request_menu } from './sidebar_menus';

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
      tabIndex={0}
      onClick={open}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' || e.target !== e.currentTarget) return;
        e.preventDefault();
        open();
      }}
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
