// The schedules dialog: list, add, edit, remove and run schedules.
import { useState } from 'react';
import { Dialog } from '../widgets/Dialog';
import type { Collection } from '../workspace/document';
import { minutes_input, type Schedule } from './schedule_clock';

interface Props {
  schedules: Schedule[];
  collections: Collection[];
  runningId: string | null;
  onAdd: (collectionId: string, minutes: number) => void;
  onUpdate: (id: string, changes: Partial<Schedule>) => void;
  onRemove: (id: string) => void;
  onRunNow: (collectionId: string) => void;
  onClose: () => void;
}

export function SchedulesDialog({ schedules, collections, runningId, onAdd, onUpdate, onRemove, onRunNow, onClose }: Props) {
  const [chosen, setChosen] = useState(collections[0]?.id ?? '');
  const [minutes, setMinutes] = useState(15);
  return (
    <Dialog className="schedules" label="Scheduled runs" title="Scheduled runs" onClose={onClose}>
      <p>Runs a collection on an interval while the app is open — a local monitor, not a background service.</p>
      {schedules.length === 0 && <p className="muted">No schedules yet.</p>}
      {schedules.map((s) => {
        const name = collections.find((c) => c.id === s.collection_id)?.name ?? '(deleted collection)';
        return (
          <div key={s.id} className="schedrow">
            <input type="checkbox" title="Enable/disable" checked={s.enabled} onChange={(e) => onUpdate(s.id, { enabled: e.target.checked })} />
            <span className="schedname" title={name}>
              {name}
            </span>
            every
            <input type="number" min={1} value={s.every_minutes} onChange={(e) => onUpdate(s.id, { every_minutes: minutes_input(e.target.value) })} />
            min
            {s.last_run && (
              <span className={'badge' + (s.last_status === 'failed' ? ' error' : '')} title={`last run ${new Date(s.last_run).toLocaleString()}`}>
                {s.last_status ?? '—'}
              </span>
            )}
            <button type="button" className="ghost" title="Run now" disabled={runningId === s.collection_id} onClick={() => onRunNow(s.collection_id)}>
              Run
            </button>
            <button type="button" className="linklike" title="Remove" onClick={() => onRemove(s.id)}>
              ×
            </button>
          </div>
        );
      })}
      <div className="schedrow schedadd">
        <select value={chosen} onChange={(e) => setChosen(e.target.value)}>
          {collections.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
        every
        <input type="number" min={1} value={minutes} onChange={(e) => setMinutes(minutes_input(e.target.value))} />
        min
        <button type="button" className="send" disabled={chosen === ''} onClick={() => onAdd(chosen, minutes)}>
          Add
        </button>
      </div>
    </Dialog>
  );
}
