// The Save as bar: a name and a target collection for a request no collection holds yet.
import { useEffect, useRef, useState } from 'react';
import { NEW_COLLECTION } from '../workspace/operations';
import { useTabs, type SaveAsRequest } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';

export function SaveAsBar({ request }: { request: SaveAsRequest }) {
  const { saveAsConfirmed, saveAsCancelled } = useTabs();
  const { doc } = useWorkspace();
  const [name, setName] = useState(request.name);
  const [target, setTarget] = useState(request.target);
  const save = () => saveAsConfirmed(name, target);
  // The proposed name is selected, so typing replaces it.
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  return (
    <div className="saveas">
      <span className="saveas-label">Save as</span>
      <input
        ref={field}
        className="saveas-name"
        aria-label="Request name"
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && save()}
      />
      <select className="saveas-target" aria-label="Collection" value={target} onChange={(e) => setTarget(e.target.value)}>
        {doc.collections.map((c) => (
          <option key={c.id} value={c.id}>
            {c.name}
          </option>
        ))}
        <option value={NEW_COLLECTION}>+ New collection</option>
      </select>
      <button type="button" className="send" onClick={save}>
        Save
      </button>
      <button type="button" className="linklike" onClick={saveAsCancelled}>
        Cancel
      </button>
    </div>
  );
}
