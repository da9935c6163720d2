// Compares a collection, request by request, with another of the document.
import { useState } from 'react';
import { Dialog } from '../widgets/Dialog';
import type { Collection } from '../workspace/document';
import { compare_collections, type ChangeKind } from './compare';

const MARKS: Record<ChangeKind, string> = { added: '+', removed: '−', changed: '~' };

interface Props {
  base: Collection;
  collections: Collection[];
  onClose: () => void;
}

export function CompareDialog({ base, collections, onClose }: Props) {
  const others = collections.filter((c) => c.id !== base.id);
  const [otherId, setOtherId] = useState(others[0]?.id ?? '');
  const other = others.find((c) => c.id === otherId) ?? null;
  const result = other ? compare_collections(base, other) : null;

  return (
    <Dialog className="compare" label="Compare collections" title={<>Compare “{base.name}”</>} onClose={onClose}>
      <label className="pfield">
        <span>with</span>
        <select value={otherId} onChange={(e) => setOtherId(e.target.value)}>
          {others.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      {result && (
        <>
          <div className="difftotals">
            <span className="vkind value">+{result.added} added</span>
            <span className="vkind unresolved">−{result.removed} removed</span>
            <span className="vkind dynamic">~{result.changed} changed</span>
          </div>
          {result.changes.length === 0 ? (
            <p className="identical">Identical — no differences.</p>
          ) : (
            result.changes.map((c) => (
              <div key={c.kind + c.path} className={'diffrow ' + c.kind}>
                <span className="diffmark">{MARKS[c.kind]}</span>
                <span className="diffpath mono">{c.path}</span>
                {c.fields && <span className="difffields">{c.fields.join(', ')}</span>}
              </div>
            ))
          )}
        </>
      )}
    </Dialog>
  );
}
