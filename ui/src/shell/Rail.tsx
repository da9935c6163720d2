// The rail: workspace switcher, search, the collection tree and the history,
// and the foot with the new-request button.
import { HistoryRail } from '../collections/HistoryRail';
import { is_websocket_entry } from '../collections/history_rules';
import { Sidebar } from '../collections/Sidebar';
import { sidebar_collections } from '../collections/sidebar_filter';
import type { Callbacks } from '../collections/sidebar_menus';
import type { DocumentOperations } from '../collections/use_document_operations';
import { WorkspaceSwitcher } from '../collections/WorkspaceSwitcher';
import { useSync } from '../sync/sync_state';
import type { Collection } from '../workspace/document';
import type { CopyTarget } from '../workspace/operations';
import { active_tab, request_from_history } from '../workspace/tabs';
import { useTabs } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';
import { count_in_workspace } from '../workspace/workspaces';
import { AreaBoundary } from './Boundaries';

interface Props {
  search: string;
  onSearch: (text: string) => void;
  ops: DocumentOperations;
  onCompare: (cid: string) => void;
  onCopy: (target: CopyTarget) => void;
  onShare: (cid: string) => void;
}

export function Rail({ search, onSearch, ops, onCompare, onCopy, onShare }: Props) {
  const { doc, workspaceId, current } = useWorkspace();
  const { toggleSync } = useSync();
  const tabs = useTabs();
  const workspaces = doc.workspaces ?? [];
  const selected = workspaceId || null;
  const shown = sidebar_collections(doc.collections, workspaces, selected, search);
  const counts = Object.fromEntries(workspaces.map((w) => [w.id, count_in_workspace(doc.collections, w.id)]));
  // The tree draws what the search leaves; actions on a whole collection take it as stored.
  const stored = (c: Collection) => current().collections.find((x) => x.id === c.id) ?? c;

  const callbacks: Callbacks = {
    ...ops.tree,
    onOpen: tabs.open,
    onCopyRequest: (cid, request) => onCopy({ kind: 'request', collectionId: cid, request }),
    onCopyFolder: (cid, folder) => onCopy({ kind: 'folder', collectionId: cid, folder }),
    onCopyCollection: (c) => onCopy({ kind: 'collection', collection: stored(c) }),
    onCompareCollection: onCompare,
    onExportCollection: (c) => ops.tree.onExportCollection?.(stored(c)),
    onToggleCollectionSync: (cid, on) => toggleSync('collection', cid, on),
    onShareCollection: onShare,
  };

  return (
    <aside className="rail">
      <WorkspaceSwitcher
        workspaces={workspaces}
        activeId={selected}
        counts={counts}
        {...ops.workspaces}
        onCopy={(id) => {
          const workspace = workspaces.find((w) => w.id === id);
          if (workspace) onCopy({ kind: 'workspace', workspace });
        }}
      />
      <input className="search" placeholder="Search requests…" value={search} onChange={(e) => onSearch(e.target.value)} />
      <AreaBoundary
        area="sidebar"
        resetKey={`${workspaceId}|${search}`}
        advice="Try again. If it fails the same way, switch workspace or change the search above. If neither helps, the message below is what support needs."
      >
        <div className="railscroll">
          <div className="rlabel">
            Collections{' '}
            <button type="button" className="linklike newcoll" onClick={ops.newCollection}>
              + New
            </button>
          </div>
          <Sidebar collections={shown} workspaces={workspaces} activeId={active_tab(tabs)?.req.id ?? null} {...callbacks} />
          <HistoryRail
            history={doc.history}
            onOpen={(entry) => {
              // WebSocket entries reopen in the WebSocket dock, which is not part of this window yet.
              if (!is_websocket_entry(entry.url)) tabs.open(request_from_history(entry), null);
            }}
            onClear={ops.clearHistory}
          />
        </div>
      </AreaBoundary>
      <div className="foot">
        <button type="button" className="ghost newreq" onClick={tabs.openNew}>
          + Request
        </button>
      </div>
    </aside>
  );
}
