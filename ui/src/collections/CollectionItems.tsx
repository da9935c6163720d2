// A collection's items as one list of rows. A long list draws only the rows in
// and near the rail's visible part; each row is still its own component with
// its own click, drag and context-menu handlers.
import { useMemo, useRef } from 'react';
import type { Collection } from '../workspace/document';
import { FolderNode } from './FolderNode';
import { RequestRow } from './RequestRow';
import { useSidebar } from './sidebar_context';
import { tree_rows, type TreeRow } from './tree_rows';
import { TREE_WINDOW_ROWS, useTreeWindow } from './use_tree_window';

function Row({ cid, row }: { cid: string; row: TreeRow }) {
  if (row.kind === 'folder') return <FolderNode cid={cid} folder={row.folder} indent={row.indent} />;
  if (row.kind === 'empty') {
    return (
      <div className="noitems" style={row.indent > 0 ? { marginLeft: row.indent } : undefined}>
        {row.text}
      </div>
    );
  }
  const item = <RequestRow cid={cid} req={row.req} folderId={row.folderId} />;
  return row.indent > 0 ? <div style={{ marginLeft: row.indent }}>{item}</div> : item;
}

export function CollectionItems({ collection: c, collapsed }: { collection: Collection; collapsed: boolean }) {
  const { isCollapsed, searching, pending } = useSidebar();
  const rows = useMemo(() => tree_rows(c, isCollapsed, searching), [c, isCollapsed, searching]);
  const list = useRef<HTMLDivElement>(null);
  const long = rows.length > TREE_WINDOW_ROWS;
  // The keyboard's next row, named as this list names its rows.
  const reveal = pending !== null && pending.startsWith('c:') === false ? pending.replace(`:${c.id}:`, ':') : null;
  const { first, end, before, after } = useTreeWindow(rows, list, long && !collapsed, reveal);
  // A folded long collection keeps no rows; a short one keeps them hidden, as it always did.
  const shown = collapsed && long ? [] : rows.slice(first, end);
  return (
    <div ref={list} className={'items' + (collapsed ? ' collapsed' : '')}>
      {long && !collapsed && <div className="treespacer" style={{ height: before }} />}
      {shown.map((row) => (
        <Row key={row.key} cid={c.id} row={row} />
      ))}
      {long && !collapsed && <div className="treespacer" style={{ height: after }} />}
    </div>
  );
}
