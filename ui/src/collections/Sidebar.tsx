// The rail's tree of collections, folders and requests. It changes nothing
// itself: every action is raised through a callback the root applies.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import { ContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { focus_element } from '../widgets/focusables';
import { useRovingTree } from '../widgets/roving_tree';
import type { Collection, Workspace } from '../workspace/document';
import { CollectionNode } from './CollectionNode';
import { drop_action, type DragItem, type DropAction, type DropTarget } from './drag_rules';
import { SidebarContext, type Panel, type SidebarTree } from './sidebar_context';
import type { Callbacks } from './sidebar_menus';
import { tree_items } from './tree_focus';

export interface SidebarProps extends Callbacks {
  /** What the tree draws: the shown collections, cut down to what a search matches. */
  collections: Collection[];
  /** The same collections whole, for the menus' move destinations (the drawn ones when not given). */
  whole?: Collection[];
  /** The collections and folders holding a match of the search: opened when the search changes. */
  holding?: ReadonlySet<string>;
  /** A search is typed: an empty tree then says that nothing matches. */
  searching?: boolean;
  workspaces: Workspace[];
  /** The request of the active tab. */
  activeId: string | null;
  runningId?: string | null;
}

/** The panel slots: a collection's variables panel and a folder's settings share one. */
type Panels = Record<Panel, string | null>;

export function Sidebar({ collections, whole = collections, holding, searching = false, workspaces, activeId, runningId = null, ...cb }: SidebarProps) {
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  // A match inside a folded folder is shown: the search opens what holds it, before the tree is painted.
  useLayoutEffect(() => {
    if (!holding || holding.size === 0) return;
    setCollapsed((s) => {
      if (![...holding].some((id) => s.has(id))) return s;
      const next = new Set(s);
      for (const id of holding) next.delete(id);
      return next;
    });
  }, [holding]);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [panels, setPanels] = useState<Panels>({ auth: null, vars: null, docs: null });
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const [dragOver, setDragOver] = useState<string | null>(null);
  const dragged = useRef<DragItem | null>(null);
  const cbRef = useRef(cb);
  cbRef.current = cb;

  // The keyboard's walk over the rows drawn: one Tab stop, the request on screen first.
  const items = useMemo(() => tree_items(collections, (id) => collapsed.has(id)), [collections, collapsed]);
  const preferred = activeId === null ? null : (items.find((it) => it.id === activeId && it.key.startsWith('r:'))?.key ?? null);
  const setOpen = useCallback((id: string, open: boolean) => {
    setCollapsed((s) => {
      if (s.has(id) !== open) return s;
      const next = new Set(s);
      if (open) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);
  const roving = useRovingTree(items, preferred, (key, open) => {
    const id = items.find((it) => it.key === key)?.id;
    if (id !== undefined) setOpen(id, open);
  });
  const renamingKey = useRef<string | null>(null);

  const endDrag = useCallback(() => {
    dragged.current = null;
    setDragOver(null);
  }, []);

  const run = useCallback((action: DropAction) => {
    const c = cbRef.current;
    if (action.kind === 'move-request') c.onMoveRequestTo?.(action.cid, action.requestId, action.folderId, action.beforeId);
    else if (action.kind === 'reorder-folder') c.onReorderFolder?.(action.cid, action.folderId, action.targetId);
    else c.onReorderCollection?.(action.id, action.targetId);
  }, []);

  const tree: Omit<SidebarTree, 'cb' | 'shown' | 'searching' | 'workspaces' | 'activeId' | 'runningId' | 'renaming' | 'dragOver' | 'rowProps' | 'pending'> = useMemo(
    () => ({
      isCollapsed: (id) => collapsed.has(id),
      toggleCollapsed: (id) =>
        setCollapsed((s) => {
          const next = new Set(s);
          if (!next.delete(id)) next.add(id);
          return next;
        }),
      startRename: (id: string) => {
        renamingKey.current = document.activeElement?.getAttribute('data-tree-key') ?? null;
        setRenaming(id);
      },
      // A rename ended with Enter or Escape takes the focus along with its field: it goes back to the row.
      endRename: () => {
        const key = renamingKey.current;
        renamingKey.current = null;
        setRenaming(null);
        if (key === null) return;
        requestAnimationFrame(() => {
          const now = document.activeElement;
          if (now !== null && now !== document.body) return;
          focus_element(document.querySelector<HTMLElement>(`.tree [data-tree-key="${CSS.escape(key)}"]`));
        });
      },
      panelOpen: (panel, id) => panels[panel] === id,
      togglePanel: (panel, id) => setPanels((p) => ({ ...p, [panel]: p[panel] === id ? null : id })),
      dragFrom: (item, enabled) => ({
        draggable: enabled,
        onDragStart: (e: DragEvent) => {
          e.stopPropagation();
          dragged.current = item;
          e.dataTransfer.effectAllowed = 'move';
          if (item.kind === 'request') e.dataTransfer.setData('text/plain', item.id);
        },
        onDragEnd: endDrag,
      }),
      dropOn: (target: DropTarget, rowId: string) => ({
        onDragOver: (e: DragEvent) => {
          if (!dragged.current || !drop_action(dragged.current, target)) return;
          e.preventDefault();
          e.stopPropagation();
          e.dataTransfer.dropEffect = 'move';
          setDragOver(rowId);
        },
        onDragLeave: (e: DragEvent) => {
          if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
          setDragOver((over) => (over === rowId ? null : over));
        },
        onDrop: (e: DragEvent) => {
          const action = dragged.current && drop_action(dragged.current, target);
          endDrag();
          if (!action) return;
          e.preventDefault();
          e.stopPropagation();
          run(action);
        },
      }),
      openMenu: (e: MouseEvent, items: MenuItem[]) => {
        e.preventDefault();
        e.stopPropagation();
        // The menu listens on the document for the next right-click; this one must not reach it.
        e.nativeEvent.stopImmediatePropagation();
        setMenu({ x: e.clientX, y: e.clientY, items });
      },
      openMenuAt: (row: HTMLElement, items: MenuItem[]) => {
        const r = row.getBoundingClientRect();
        setMenu({ x: r.left + 16, y: r.bottom, items });
      },
    }),
    [collapsed, panels, endDrag, run],
  );

  const value: SidebarTree = {
    ...tree,
    cb,
    shown: whole,
    searching,
    workspaces,
    activeId,
    runningId,
    renaming,
    dragOver,
    rowProps: roving.rowProps,
    pending: roving.pending,
  };
  const closeMenu = useCallback(() => setMenu(null), []);

  return (
    <SidebarContext.Provider value={value}>
      <div className="tree" role="tree" aria-label="Collections" onKeyDown={roving.onKeyDown}>
        {collections.length === 0 && searching && <p className="tree-empty">No request or collection matches this search.</p>}
        {collections.length === 0 && !searching && (
          <p className="tree-empty">
            No collections yet. Create a request, or use <b>Import…</b> below to bring in a Postman or OpenAPI collection.
          </p>
        )}
        {collections.map((c) => (
          <CollectionNode key={c.id} collection={c} />
        ))}
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={closeMenu} />}
    </SidebarContext.Provider>
  );
}
