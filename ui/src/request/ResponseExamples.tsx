// The Examples tab: responses kept on the request, viewed, renamed,
// duplicated and deleted.
import { useState } from 'react';
import type { Json } from '../bridge';
import { new_id, now_iso } from '../workspace/ids';
import type { Pair } from './pairs';
import { size_text, type HttpResponse } from './response_files';

export interface ResponseExample {
  id: string;
  name: string;
  status: number;
  headers: Pair[];
  body: string;
  duration_ms: number;
  at: string;
}

/** The request's stored examples that have the shape of one; others are left out of the list. */
export function examples_of(list: readonly Json[]): ResponseExample[] {
  return list.filter((e): e is Json & ResponseExample => {
    const r = e as unknown as Partial<ResponseExample> | null;
    return typeof r === 'object' && r !== null && typeof r.id === 'string' && typeof r.name === 'string' && typeof r.status === 'number';
  }) as unknown as ResponseExample[];
}

export function new_example(response: HttpResponse, count: number): ResponseExample {
  return {
    id: new_id(),
    name: `${response.status} · example ${count + 1}`,
    status: response.status,
    headers: response.headers,
    body: response.body,
    duration_ms: response.duration_ms ?? 0,
    at: now_iso(),
  };
}

export const example_name = (typed: string) => (typed.trim() === '' ? 'example' : typed.trim());

interface Props {
  examples: ResponseExample[];
  canSave: boolean;
  onSave: () => void;
  onView: (example: ResponseExample) => void;
  onRename: (example: ResponseExample, name: string) => void;
  onDuplicate: (example: ResponseExample) => void;
  onDelete: (example: ResponseExample) => void;
}

function ExampleName({ example, editing, setEditing, onRename }: { example: ResponseExample; editing: string | null; setEditing: (text: string | null) => void; onRename: (name: string) => void }) {
  if (editing === null) {
    return (
      <span className="exname" title="Double-click to rename" onDoubleClick={() => setEditing(example.name)}>
        {example.name}
      </span>
    );
  }
  const commit = () => {
    onRename(example_name(editing));
    setEditing(null);
  };
  return (
    <input
      autoFocus
      className="exname"
      aria-label="Example name"
      value={editing}
      onChange={(e) => setEditing(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (e.key === 'Escape') setEditing(null);
      }}
    />
  );
}

export function ResponseExamples({ examples, canSave, onSave, onView, onRename, onDuplicate, onDelete }: Props) {
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const editing = (ex: ResponseExample) => (renaming?.id === ex.id ? renaming.text : null);
  const setEditing = (ex: ResponseExample) => (text: string | null) => setRenaming(text === null ? null : { id: ex.id, text });
  return (
    <div className="examples">
      {examples.map((ex) => (
        <div className="exrow" key={ex.id}>
          <span className={'status ' + (ex.status >= 400 ? 'err' : 'ok')}>{ex.status}</span>
          <ExampleName example={ex} editing={editing(ex)} setEditing={setEditing(ex)} onRename={(name) => onRename(ex, name)} />
          <span className="faint">{size_text(ex.body.length)}</span>
          <button type="button" className="linklike" onClick={() => onView(ex)}>
            View
          </button>
          <button type="button" className="linklike" title="Rename example" onClick={() => setEditing(ex)(ex.name)}>
            Rename
          </button>
          {canSave && (
            <button type="button" className="linklike" title="Duplicate example" onClick={() => onDuplicate(ex)}>
              Duplicate
            </button>
          )}
          <button type="button" className="linklike" title="Delete example" onClick={() => onDelete(ex)}>
            ×
          </button>
        </div>
      ))}
      {canSave && (
        <button type="button" className="linklike" onClick={onSave}>
          + Save current response as example
        </button>
      )}
    </div>
  );
}
