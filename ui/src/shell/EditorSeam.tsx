// Where a tab's request editor goes. Until the editor comes, a tab shows the
// request's method and name; the props are the ones the editor takes.
import type { SavedRequest } from '../workspace/document';

export interface EditorProps {
  /** The tab's request as loaded (saved or new). */
  loaded: SavedRequest;
  /** Its unsaved edits, handed back so that a redrawn editor keeps them. */
  restore: SavedRequest | null;
  /** The editor's unsaved request, or null once it matches what was loaded. */
  onDraftChange: (draft: SavedRequest | null) => void;
  onSave: (draft: SavedRequest) => void;
  /** A finished send, for the history. */
  onSent: (sent: { method: string; url: string; status: number; duration_ms: number }) => void;
  onAddExample: (example: object) => void;
  onDeleteExample: (exampleId: string) => void;
  onRenameExample: (exampleId: string, name: string) => void;
  collectionId: string | null;
  active: boolean;
}

export function EditorSeam({ loaded, restore }: EditorProps) {
  const req = restore ?? loaded;
  const method = req.method || 'GET';
  return (
    <div className="tabbody">
      <span className={'m ' + method.toLowerCase()}>{method}</span>
      <span className="tabbody-name">{req.name}</span>
    </div>
  );
}
