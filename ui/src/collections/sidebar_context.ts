// What the sidebar tree's rows share: the tree's own state (folds, the row
// being renamed, open panels, the drag, the context menu) and the callbacks.
import { createContext, type DragEvent, type MouseEvent } from 'react';
import { useRequiredContext } from '../required_context';
import type { MenuItem } from '../widgets/menu_rules';
import type { RovingTree } from '../widgets/roving_tree';
import type { Collection, Workspace } from '../workspace/document';
import type { DragItem, DropTarget } from './drag_rules';
import type { Callbacks } from './sidebar_menus';

export interface DragHandlers {
  draggable: boolean;
  onDragStart: (e: DragEvent) => void;
  onDragEnd: () => void;
}

export interface DropHandlers {
  onDragOver: (e: DragEvent) => void;
  onDragLeave: (e: DragEvent) => void;
  onDrop: (e: DragEvent) => void;
}

export type Panel = 'auth' | 'vars' | 'docs';

export interface SidebarTree {
  cb: Callbacks;
  /** The collections the sidebar shows, whole. */
  shown: Collection[];
  /** A search is typed: the tree holds only what it matches. */
  searching: boolean;
  workspaces: Workspace[];
  activeId: string | null;
  runningId: string | null;
  isCollapsed: (id: string) => boolean;
  toggleCollapsed: (id: string) => void;
  renaming: string | null;
  startRename: (id: string) => void;
  endRename: () => void;
  /** Whether the panel is open for that collection (variables: or folder). */
  panelOpen: (panel: Panel, id: string) => boolean;
  togglePanel: (panel: Panel, id: string) => void;
  dragFrom: (item: DragItem, enabled: boolean) => DragHandlers;
  dropOn: (target: DropTarget, rowId: string) => DropHandlers;
  dragOver: string | null;
  openMenu: (e: MouseEvent, items: MenuItem[]) => void;
  /** Opens a row's menu under it (from the keyboard). */
  openMenuAt: (row: HTMLElement, items: MenuItem[]) => void;
  /** The roving focus of the rows: what each row puts on itself. */
  rowProps: RovingTree['rowProps'];
  /** The row the keyboard is moving to, not drawn yet. */
  pending: string | null;
}

export const SidebarContext = createContext<SidebarTree | null>(null);

export function useSidebar(): SidebarTree {
  return useRequiredContext(SidebarContext, 'useSidebar');
}
