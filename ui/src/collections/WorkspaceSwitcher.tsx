// The workspace switcher at the top of the rail: choose which workspace the
// sidebar shows, and create, rename, reorder, copy and delete workspaces.
import { useRef, useState } from 'react';
import type { Workspace, WorkspaceKind } from '../workspace/document';
import { useEscape, usePressOutside } from '../widgets/dismiss';
import { next_workspace_name } from '../workspace/operations';
import { RenameInput } from './RenameInput';

interface Props {
  workspaces: Workspace[];
  activeId: string | null;
  counts: Record<string, number>;
  onSelect: (id: string | null) => void;
  onCreate: (name: string, kind: WorkspaceKind) => void;
  onRename: (id: string, name: string) => void;
  onReorder: (id: string, targetId: string) => void;
  onCopy: (id: string) => void;
  onDelete: (id: string) => void;
}

export function WorkspaceSwitcher({ workspaces, activeId, counts, onSelect, onCreate, onRename, onReorder, onCopy, onDelete }: Props) {
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const dragged = useRef<string | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  // The pop-over stays while the pointer wanders; Escape or a press outside the switcher closes it.
  const close = () => {
    setOpen(false);
    setEditing(null);
  };
  useEscape(close, open && editing === null);
  usePressOutside(bar, close, open);
  const active = workspaces.find((w) => w.id === activeId) ?? null;
  const pick = (id: string | null) => {
    onSelect(id);
    setOpen(false);
  };
  const create = (kind: WorkspaceKind) => onCreate(next_workspace_name(workspaces.length, kind), kind);

  return (
    <div className="wsbar" ref={bar}>
      <button type="button" className="wsswitch" title="Switch workspace" onClick={() => setOpen((o) => !o)}>
        <span className="wsicon" aria-hidden="true">
          <i />
          <i />
        </span>
        <span className="wsname">{active ? active.name : 'All workspaces'}</span>
        {active?.kind === 'team' && <span className="wstag">Team</span>}
        <span className="wschev">▾</span>
      </button>
      {open && (
        <div className="wsmenu">
          <button type="button" className={'wsall' + (activeId === null ? ' on' : '')} onClick={() => pick(null)}>
            All workspaces
          </button>
          {workspaces.length === 0 && <div className="wsnone">No workspaces yet — create one below to group collections and environments.</div>}
          {workspaces.map((w) => (
            <div
              key={w.id}
              className={'wsitem row' + (w.id === activeId ? ' on' : '')}
              title="Drag to reorder"
              draggable={editing !== w.id}
              onDragStart={(e) => {
                dragged.current = w.id;
                e.dataTransfer.effectAllowed = 'move';
              }}
              onDragOver={(e) => dragged.current && e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                const from = dragged.current;
                dragged.current = null;
                if (from && from !== w.id) onReorder(from, w.id);
              }}
              onDragEnd={() => (dragged.current = null)}
            >
              {editing === w.id ? (
                <RenameInput initial={w.name} onRename={(name) => onRename(w.id, name)} onDone={() => setEditing(null)} />
              ) : (
                <button type="button" className="wslabel" onClick={() => pick(w.id)}>
                  <span>{w.name}</span>
                  {w.kind === 'team' && <span className="wstag">Team</span>}
                  <span className="wscount">{counts[w.id] ?? 0}</span>
                </button>
              )}
              <button type="button" className="collbtn" title="Rename" onClick={() => setEditing(w.id)}>
                Rename
              </button>
              <button
                type="button"
                className="collbtn"
                title="Copy workspace (duplicates its collections and environments)"
                onClick={() => {
                  onCopy(w.id);
                  setOpen(false);
                }}
              >
                Copy
              </button>
              <button type="button" className="collbtn danger" title="Delete workspace (its items become unassigned)" onClick={() => onDelete(w.id)}>
                ×
              </button>
            </div>
          ))}
          <div className="wsnew">
            <button type="button" className="linklike" onClick={() => create('personal')}>
              + Personal
            </button>
            <button type="button" className="linklike" onClick={() => create('team')}>
              + Team
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
