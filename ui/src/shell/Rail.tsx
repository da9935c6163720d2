// The rail: workspace switcher, search, the collection tree and the history,
// and the foot with the new-request button.
import { memo, useMemo, useState } from 'react';
import { collection_summary, folder_summary } from '../ai/prompts';
import { HistoryRail } from '../collections/HistoryRail';
import { is_websocket_entry } from '../collections/history_rules';
import { Sidebar } from '../collections/Sidebar';
import { sidebar_view } from '../collections/sidebar_filter';
import { tools_menu, type Callbacks } from '../collections/sidebar_menus';
import type { DocumentOperations } from '../collections/use_document_operations';
import { export_git_folder, export_openapi_file } from '../importers/file_exports';
import { WorkspaceSwitcher } from '../collections/WorkspaceSwitcher';
import { useRunner } from '../runner/runner_state';
import { useTools } from '../tools/tools_state';
import { hook_count, read_webhooks } from '../tools/webhooks';
import { ContextMenu, type MenuItem } from '../widgets/ContextMenu';
import { menuButtonKeys } from '../widgets/use_menu_keys';
import { useSync } from '../sync/sync_state';
import type { Collection, Folder } from '../workspace/document';
import type { CopyTarget } from '../workspace/operations';
import { active_tab, request_from_history } from '../workspace/tabs';
import { useTabs } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';
import { find_folder } from '../workspace/tree';
import { count_in_workspace } from '../workspace/workspaces';
import { AreaBoundary } from './Boundaries';

interface Props {
  ops: DocumentOperations;
  onCompare: (cid: string) => void;
  onCopy: (target: CopyTarget) => void;
  onImport: () => void;
  /** Where a failed export's text goes (the error bar). */
  onError: (text: string) => void;
  onAskAi: (target: { title: string; summary: string }) => void;
  onShare: (cid: string) => void;
}

// Drawn again only when what it shows changes, not with every console line of the window.
export const Rail = memo(function Rail({ ops, onCompare, onCopy, onImport, onError, onAskAi, onShare }: Props) {
  const { doc, workspaceId, current } = useWorkspace();
  const { toggleSync } = useSync();
  const tabs = useTabs();
  const runner = useRunner();
  const tools = useTools();
  // The search is the rail's own: a key typed into it draws the rail, not the window.
  const [search, onSearch] = useState('');
  const [toolsMenu, setToolsMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const hooks = hook_count(read_webhooks(doc));
  const listed = (key: string) => (Array.isArray(doc[key]) ? (doc[key] as unknown[]).length : 0);
  const tooled = { flows: listed('flows'), schedules: listed('schedules'), hooks };
  const workspaces = useMemo(() => doc.workspaces ?? [], [doc.workspaces]);
  const selected = workspaceId || null;
  const view = useMemo(() => sidebar_view(doc.collections, workspaces, selected, search), [doc.collections, workspaces, selected, search]);
  const counts = Object.fromEntries(workspaces.map((w) => [w.id, count_in_workspace(doc.collections, w.id)]));
  // The tree draws what the search leaves; actions on a whole collection or folder take it as stored.
  const stored = (c: Collection) => current().collections.find((x) => x.id === c.id) ?? c;
  const storedFolder = (f: Folder) => {
    for (const c of current().collections) {
      const found = find_folder(c, f.id);
      if (found) return found.folder;
    }
    return f;
  };
  // Menus offer every folder of the shown collections as a destination, also those the search hides.
  const whole = view.collections.map((c) => doc.collections.find((x) => x.id === c.id) ?? c);

  const openTools = (button: HTMLElement) => {
    const r = button.getBoundingClientRect();
    const items = tools_menu(tooled, {
      onFlows: () => runner.openDialog({ kind: 'flows' }),
      onSchedules: () => runner.openDialog({ kind: 'schedules' }),
      onMock: tools.openMock,
      onWebSocket: () => tools.openWebSocket(''),
      onWebhooks: tools.openWebhooks,
    });
    setToolsMenu({ x: r.left, y: r.bottom + 4, items });
  };

  const callbacks: Callbacks = {
    ...ops.tree,
    onOpen: (req, cid) => tabs.open(req, cid),
    onRun: (c) => void runner.runCollection(stored(c)),
    onRunWithData: (c) => void runner.runWithDataFile(stored(c)),
    onCopyRequest: (cid, request) => onCopy({ kind: 'request', collectionId: cid, request }),
    onCopyFolder: (cid, folder) => onCopy({ kind: 'folder', collectionId: cid, folder: storedFolder(folder) }),
    onCopyCollection: (c) => onCopy({ kind: 'collection', collection: stored(c) }),
    onCompareCollection: onCompare,
    onExportCollection: (c) => ops.tree.onExportCollection?.(stored(c)),
    onExportFolder: (f) => ops.tree.onExportFolder?.(storedFolder(f)),
    onExportCollectionOpenApi: (c) => void export_openapi_file(stored(c), onError),
    onExportCollectionAsFolder: (c) => void export_git_folder(stored(c), onError),
    onAskAiCollection: (cid) => {
      const c = current().collections.find((x) => x.id === cid);
      if (c) onAskAi({ title: c.name, summary: collection_summary(c) });
    },
    onAskAiFolder: (cid, folderId) => {
      const c = current().collections.find((x) => x.id === cid);
      const found = c && find_folder(c, folderId);
      if (found) onAskAi({ title: found.folder.name, summary: folder_summary(found.folder) });
    },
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
            <button
              type="button"
              className={'linklike toolsbtn' + (tooled.flows + tooled.schedules + hooks > 0 ? ' has-badge' : '')}
              title="Flows, Schedule, Mock, Hooks, WebSocket"
              aria-haspopup="menu"
              aria-expanded={toolsMenu !== null}
              onClick={(e) => {
                // The menu closes at the next click that reaches the document; this one must not.
                e.stopPropagation();
                openTools(e.currentTarget);
              }}
              onKeyDown={menuButtonKeys(openTools)}
            >
              Tools ▾
            </button>{' '}
            <button type="button" className="linklike newcoll" onClick={ops.newCollection}>
              + New
            </button>
          </div>
          <Sidebar
            collections={view.collections}
            whole={whole}
            holding={view.holding}
            searching={search.trim() !== ''}
            workspaces={workspaces}
            activeId={active_tab(tabs)?.req.id ?? null}
            runningId={runner.runningId}
            {...callbacks}
          />
          <HistoryRail
            history={doc.history}
            onOpen={(entry) => {
              if (is_websocket_entry(entry.url)) tools.openWebSocket(entry.url);
              else tabs.open(request_from_history(entry), null);
            }}
            onClear={ops.clearHistory}
          />
        </div>
      </AreaBoundary>
      {toolsMenu && <ContextMenu x={toolsMenu.x} y={toolsMenu.y} items={toolsMenu.items} onClose={() => setToolsMenu(null)} />}
      <div className="foot">
        <button type="button" className="ghost importbtn" onClick={onImport}>
          Import…
        </button>
        <button type="button" className="ghost newreq" onClick={tabs.openNew}>
          + Request
        </button>
      </div>
    </aside>
  );
});
