// What a drop in the sidebar tree does, if anything.

export type DragKind = 'request' | 'folder' | 'collection';

export interface DragItem {
  /** The collection the item belongs to (the collection's own id for a collection). */
  cid: string;
  id: string;
  kind: DragKind;
}

export type DropTarget =
  | { kind: 'request'; cid: string; id: string; folderId: string | null }
  | { kind: 'folder'; cid: string; id: string }
  | { kind: 'collection'; cid: string };

export type DropAction =
  | { kind: 'move-request'; cid: string; requestId: string; folderId: string | null; beforeId: string | null }
  | { kind: 'reorder-folder'; cid: string; folderId: string; targetId: string }
  | { kind: 'reorder-collection'; id: string; targetId: string };

/**
 * A request dropped on a request of its collection goes before it; on a
 * folder head of its collection, to the end of that folder. A folder dropped
 * on another folder head of its collection, and a collection on another
 * collection head, go before the target. Anything else is refused (null).
 */
export function drop_action(drag: DragItem, target: DropTarget): DropAction | null {
  if (drag.kind === 'request' && target.kind === 'request' && drag.cid === target.cid && drag.id !== target.id) {
    return { kind: 'move-request', cid: drag.cid, requestId: drag.id, folderId: target.folderId, beforeId: target.id };
  }
  if (drag.kind === 'request' && target.kind === 'folder' && drag.cid === target.cid) {
    return { kind: 'move-request', cid: drag.cid, requestId: drag.id, folderId: target.id, beforeId: null };
  }
  if (drag.kind === 'folder' && target.kind === 'folder' && drag.cid === target.cid && drag.id !== target.id) {
    return { kind: 'reorder-folder', cid: drag.cid, folderId: drag.id, targetId: target.id };
  }
  if (drag.kind === 'collection' && target.kind === 'collection' && drag.id !== target.cid) {
    return { kind: 'reorder-collection', id: drag.id, targetId: target.cid };
  }
  return null;
}
