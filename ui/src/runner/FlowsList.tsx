// The flows list: the workspace's flows with their step counts, and "+ New flow".
import { Dialog } from '../widgets/Dialog';
import type { Flow } from './flows';

interface Props {
  flows: Flow[];
  onOpen: (id: string) => void;
  onNew: () => void;
  onClose: () => void;
}

export function FlowsList({ flows, onOpen, onNew, onClose }: Props) {
  return (
    <Dialog className="flows" label="Flows" title={<b>Flows</b>} onClose={onClose}>
      <p>Chain saved requests; each step's captures feed the next.</p>
      {flows.length === 0 && <p className="muted">No flows yet — New flow, below, creates one.</p>}
      {flows.map((f) => (
        <button type="button" key={f.id} className="flowlistrow" onClick={() => onOpen(f.id)}>
          <b>{f.name}</b> <span className="muted">{f.steps.length === 1 ? '1 step' : `${f.steps.length} steps`}</span>
        </button>
      ))}
      <button type="button" className="send" onClick={onNew}>
        + New flow
      </button>
    </Dialog>
  );
}
