// The runner's dialogs as the window hosts them: the flows list, the flow
// editor and the schedules dialog, each changing the document at once.
import { useWorkspace } from '../workspace/workspace_state';
import { add_schedule, delete_flow, flows_of, new_flow, remove_schedule, save_flow, schedules_of, update_schedule } from './document_ops';
import { FlowEditor } from './FlowEditor';
import { FlowsList } from './FlowsList';
import { useRunner } from './runner_state';
import { SchedulesDialog } from './SchedulesDialog';

export function RunnerDialogs() {
  const runner = useRunner();
  const { doc, commit, current } = useWorkspace();
  const envVars = doc.environments.find((e) => e.id === runner.environmentId)?.vars ?? [];
  const dialog = runner.dialog;
  const close = () => runner.openDialog(null);
  if (dialog === null) return null;
  if (dialog.kind === 'flows') {
    return (
      <FlowsList
        flows={flows_of(doc)}
        onOpen={(id) => runner.openDialog({ kind: 'flow', id })}
        onNew={() => {
          const { doc: next, flow } = new_flow(current());
          if (commit(next)) runner.openDialog({ kind: 'flow', id: flow.id });
        }}
        onClose={close}
      />
    );
  }
  if (dialog.kind === 'flow') {
    const flow = flows_of(doc).find((f) => f.id === dialog.id);
    if (!flow) return null;
    return (
      <FlowEditor
        key={flow.id}
        flow={flow}
        collections={doc.collections}
        globals={doc.globals}
        envVars={envVars}
        onSave={(f) => commit((d) => save_flow(d, f))}
        onDelete={(id) => commit((d) => delete_flow(d, id))}
        onClose={close}
      />
    );
  }
  return (
    <SchedulesDialog
      schedules={schedules_of(doc)}
      collections={doc.collections}
      runningId={runner.runningId}
      onAdd={(cid, minutes) => commit((d) => add_schedule(d, cid, minutes))}
      onUpdate={(id, changes) => commit((d) => update_schedule(d, id, changes))}
      onRemove={(id) => commit((d) => remove_schedule(d, id))}
      onRunNow={(cid) => void runner.runCollectionById(cid)}
      onClose={close}
    />
  );
}
