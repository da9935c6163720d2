// Asks where a copy of a request, folder, collection, environment or
// workspace goes and under which name; the root makes the copy.
import { useState } from 'react';
import { Dialog } from '../widgets/Dialog';
import type { Collection, Workspace } from '../workspace/document';
import { NEW_COLLECTION, type CopyChoice, type CopyTarget } from '../workspace/operations';
import { KIND_WORDS, folder_options, initial_collection, target_name, workspace_label } from './copy_options';

interface Props {
  target: CopyTarget;
  collections: Collection[];
  workspaces: Workspace[];
  onConfirm: (choice: CopyChoice) => void;
  onClose: () => void;
}

function own_workspace(target: CopyTarget): string {
  if (target.kind === 'collection') return target.collection.workspace_id ?? '';
  if (target.kind === 'environment') return target.environment.workspace_id ?? '';
  return '';
}

export function CopyToDialog({ target, collections, workspaces, onConfirm, onClose }: Props) {
  const name0 = target_name(target);
  const [name, setName] = useState(`${name0} copy`);
  const [collectionId, setCollectionId] = useState(() => initial_collection(target, collections));
  const [folderId, setFolderId] = useState('');
  const [workspaceId, setWorkspaceId] = useState(() => own_workspace(target));
  const intoCollection = target.kind === 'request' || target.kind === 'folder';
  const intoWorkspace = target.kind === 'collection' || target.kind === 'environment';
  const chosen = collections.find((c) => c.id === collectionId) ?? null;
  const folders = collectionId === NEW_COLLECTION ? [] : folder_options(target, chosen);

  const confirm = () => {
    const trimmed = name.trim();
    if (trimmed === '') return;
    if (intoCollection) onConfirm({ name: trimmed, collectionId, folderId: folderId || null });
    else if (intoWorkspace) onConfirm({ name: trimmed, workspaceId: workspaceId || null });
    else onConfirm({ name: trimmed });
  };

  return (
    <Dialog className="copyto" label="Copy" title={<>Copy {KIND_WORDS[target.kind]} “{name0}”</>} onClose={onClose}>
      {intoCollection && (
        <label className="pfield">
          <span>Copy to collection</span>
          <select
            value={collectionId}
            onChange={(e) => {
              setCollectionId(e.target.value);
              setFolderId('');
            }}
          >
            {collections.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
            <option value={NEW_COLLECTION}>+ New collection…</option>
          </select>
        </label>
      )}
      {intoCollection && folders.length > 0 && (
        <label className="pfield">
          <span>Into folder</span>
          <select value={folderId} onChange={(e) => setFolderId(e.target.value)}>
            <option value="">Collection root</option>
            {folders.map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
      )}
      {intoWorkspace && (
        <label className="pfield">
          <span>Copy to workspace</span>
          <select value={workspaceId} onChange={(e) => setWorkspaceId(e.target.value)}>
            <option value="">Unassigned (all workspaces)</option>
            {workspaces.map((w) => (
              <option key={w.id} value={w.id}>
                {workspace_label(w)}
              </option>
            ))}
          </select>
        </label>
      )}
      <label className="pfield">
        <span>Name</span>
        <input
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') confirm();
          }}
        />
      </label>
      <div className="modal-foot">
        <button type="button" className="ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="send" disabled={name.trim() === ''} onClick={confirm}>
          Copy
        </button>
      </div>
    </Dialog>
  );
}
