// The environment panel's document operations bound to the app state: each
// ends in one commit; a deletion asks first and offers an undo that puts the
// environment back into the document of the moment of the undo.
import { useMemo } from 'react';
import { useFeedbackActions } from '../feedback/feedback_state';
import type { Environment, Pair } from '../workspace/document';
import * as ops from '../workspace/operations';
import { useWorkspace } from '../workspace/workspace_state';
import { useEnvironmentChoice } from './environment_state';

export interface EnvironmentOperations {
  onChange: (next: Environment[] | ((current: Environment[]) => Environment[])) => void;
  /** One environment replaced by a function of its current record. */
  onUpdate: (id: string, fn: (env: Environment) => Environment) => void;
  onDelete: (id: string) => void;
  onDuplicateEnv: (id: string) => void;
  onMoveEnvToWorkspace: (id: string, workspaceId: string | null) => void;
  onImportedEnv: (environment: Environment) => string | null;
  onChangeGlobals: (globals: Pair[]) => void;
}

export function useEnvironmentOperations(): EnvironmentOperations {
  const { commit, current } = useWorkspace();
  const { askConfirm, showToast } = useFeedbackActions();
  const { activeId, select } = useEnvironmentChoice();

  return useMemo(() => {
    const apply = (fn: Parameters<typeof commit>[0]) => void commit(fn);
    return {
      onChange: (next) => apply((d) => ({ ...d, environments: typeof next === 'function' ? next(d.environments) : next })),
      onUpdate: (id, fn) => apply((d) => ops.update_environment(d, id, fn)),
      onDelete: async (id) => {
        const env = current().environments.find((e) => e.id === id);
        if (!env) return;
        const yes = await askConfirm(`Delete environment "${env.name}"?`, { title: 'Delete environment', kind: 'warning' });
        if (!yes) return;
        const { doc, removed } = ops.remove_environment(current(), id);
        if (!removed || !commit(doc)) return;
        if (activeId === id) select(null);
        showToast(`Deleted environment “${removed.environment.name}”`, () => apply((now) => ops.restore_environment(now, removed)));
      },
      onDuplicateEnv: (id) => apply((d) => ops.duplicate_environment(d, id)),
      onMoveEnvToWorkspace: (id, ws) => apply((d) => ops.set_environment_workspace(d, id, ws)),
      onImportedEnv: (environment) => {
        const added = ops.add_environment(current(), environment);
        if (!added.ok) return added.error;
        if (commit(added.value.doc)) select(added.value.environment.id);
        return null;
      },
      onChangeGlobals: (globals) => apply((d) => ({ ...d, globals })),
    } satisfies EnvironmentOperations;
  }, [commit, current, askConfirm, showToast, activeId, select]);
}
