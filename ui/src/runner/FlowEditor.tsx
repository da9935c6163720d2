// The flow editor: the steps from left to right with the variables handed
// between them, the needs from the environment, and the run.
import { Fragment, useMemo, useRef, useState } from 'react';
import { vaviz_send } from '../bridge';
import type { Collection, Pair } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { walk_requests } from '../workspace/tree';
import {
  flow_edges,
  flow_needs,
  flow_nodes,
  needs_warning,
  run_flow,
  unresolved_needs,
  type Flow,
  type FlowStep,
  type StepStatus,
} from './flows';
import { useEscape } from '../widgets/dismiss';
import { useFeedbackActions } from '../feedback/feedback_state';
import { logging_borrows } from './run_borrows';
import { useDialogFocus } from '../widgets/use_dialog_focus';

interface Props {
  flow: Flow;
  collections: Collection[];
  globals: Pair[];
  envVars: Pair[];
  onSave: (flow: Flow) => void;
  onDelete: (id: string) => void;
  onClose: () => void;
}

function swap<T>(list: T[], i: number, j: number): T[] {
  const next = [...list];
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

export function FlowEditor({ flow, collections, globals, envVars, onSave, onDelete, onClose }: Props) {
  useEscape(onClose);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  const [name, setName] = useState(flow.name);
  const [steps, setSteps] = useState<FlowStep[]>(flow.steps);
  const [states, setStates] = useState<StepStatus[]>([]);
  const [running, setRunning] = useState(false);
  const { addLog } = useFeedbackActions();
  const [picking, setPicking] = useState(false);
  const nodes = useMemo(() => flow_nodes({ ...flow, steps }, collections), [flow, steps, collections]);
  const edges = useMemo(() => flow_edges(nodes), [nodes]);
  const needs = useMemo(() => flow_needs(nodes), [nodes]);
  const unresolved = unresolved_needs(needs, globals, envVars);

  const save = (nextName: string, nextSteps: FlowStep[]) => {
    setName(nextName);
    setSteps(nextSteps);
    onSave({ ...flow, name: nextName, steps: nextSteps });
  };

  const run = async () => {
    setRunning(true);
    const shown: StepStatus[] = steps.map(() => ({ state: 'idle' }));
    setStates(shown);
    try {
      const send = logging_borrows(vaviz_send, (line) => addLog(line.kind, line.tag, line.message, line.extras));
      await run_flow({ flow: { ...flow, steps }, collections, globals, envVars }, send, (i, status) => {
        shown[i] = status;
        setStates([...shown]);
      });
    } finally {
      setRunning(false);
    }
  };

  const handed = (to: number) => Array.from(new Set(edges.filter((e) => e.to === to).flatMap((e) => e.names)));

  return (
    <div className="modal-overlay" onMouseDown={onClose}>
      <div ref={box} className="modal flowedit" role="dialog" aria-modal="true" aria-label="Flow" onMouseDown={(e) => e.stopPropagation()}>
        <div className="modal-head rowhead">
          <input className="flowname" value={name} onChange={(e) => save(e.target.value, steps)} />
          <span>
            <button type="button" className="send" disabled={running || steps.length === 0} onClick={() => void run()}>
              {running ? 'Running…' : 'Run flow'}
            </button>{' '}
            <button
              type="button"
              className="ghost"
              title="Delete flow"
              onClick={() => {
                onDelete(flow.id);
                onClose();
              }}
            >
              Delete
            </button>{' '}
            <button type="button" className="linklike" onClick={onClose}>
              Close
            </button>
          </span>
        </div>
        <div className="modal-body">
          <div className="flowcanvas">
            {steps.length === 0 && <p className="muted">Empty flow — add a request to start the chain.</p>}
            {steps.map((step, i) => {
              const node = nodes[i];
              const req = node?.found?.req ?? null;
              const status = states[i] ?? { state: 'idle' };
              const chips = handed(i);
              return (
                <Fragment key={step.id}>
                  {i > 0 && (
                    <span className="flowarrow">
                      →
                      {chips.length > 0 && (
                        <span className="flowchip" title="variable handed to this step">
                          {chips.map((n) => `{{${n}}}`).join(' ')}
                        </span>
                      )}
                    </span>
                  )}
                  <div className={'flownode ' + status.state}>
                    <span className={'dot ' + status.state} />
                    <span className="tmeth">{req?.method ?? '?'}</span>
                    <span className="flowreq">{req?.name ?? '(missing request)'}</span>
                    <span className="flowurl">{req?.url || '—'}</span>
                    {status.state === 'fail' && status.message && <span className="flowmsg">{status.message}</span>}
                    {node && node.produces.length > 0 && <span className="flowcaps">captures {node.produces.join(' ')}</span>}
                    <span className="flowctl">
                      <button type="button" title="Move left" disabled={i === 0} onClick={() => save(name, swap(steps, i, i - 1))}>
                        ←
                      </button>
                      <button type="button" title="Move right" disabled={i === steps.length - 1} onClick={() => save(name, swap(steps, i, i + 1))}>
                        →
                      </button>
                      <button type="button" title="Remove" onClick={() => save(name, steps.filter((s) => s.id !== step.id))}>
                        ×
                      </button>
                    </span>
                  </div>
                </Fragment>
              );
            })}
          </div>
          <button type="button" className="ghost" onClick={() => setPicking(!picking)}>
            + Add step
          </button>
          {picking && <StepPicker collections={collections} onPick={(s) => (save(name, [...steps, s]), setPicking(false))} />}
          {needs.length > 0 && (
            <div className="flowneeds">
              Needs from environment:{' '}
              {needs.map((n) => {
                const open = unresolved.includes(n);
                return (
                  <span key={n} className={'flowchip' + (open ? ' unresolved' : '')} title={open ? 'not set in the active environment' : 'resolved from the active environment'}>
                    {`{{${n}}}`}
                  </span>
                );
              })}
              {unresolved.length > 0 && <span className="warn"> {needs_warning(unresolved.length, envVars.length > 0)}</span>}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

function StepPicker({ collections, onPick }: { collections: Collection[]; onPick: (step: FlowStep) => void }) {
  const entries = collections.flatMap((c) => walk_requests(c).map(({ req, path }) => ({ c, req, label: [c.name, ...path.map((f) => f.name), req.name].join(' / ') })));
  if (entries.length === 0) return <p className="muted">No saved requests yet.</p>;
  return (
    <div className="flowpicker">
      {entries.map(({ c, req, label }) => (
        <button type="button" key={`${c.id}:${req.id}`} onClick={() => onPick({ id: new_id(), collection_id: c.id, request_id: req.id })}>
          <span className="tmeth">{req.method}</span> {label}
        </button>
      ))}
    </div>
  );
}
