// Captured values and the environment they go into: shared by the request
// editor's captures and by the end of every run.
import type { Environment, Pair, StoreDoc } from '../workspace/document';
import { new_id } from '../workspace/ids';

/**
 * One pair per name: the first place of a name, its last value; then each
 * captured pair sets its name's value, a new name appended in captured order.
 */
export function merge_captured(vars: readonly Pair[], captured: readonly Pair[]): Pair[] {
  const merged = new Map<string, string>();
  for (const [name, value] of vars) merged.set(name, value);
  for (const [name, value] of captured) merged.set(name, value);
  return Array.from(merged);
}

/**
 * The document with the captured pairs in the target environment. When the
 * target is none or no longer exists, a new environment "Runtime" is appended
 * and its id handed back, to be selected. An empty list changes nothing.
 */
export function apply_captured_vars(
  doc: StoreDoc,
  target_id: string | null,
  captured: readonly Pair[],
): { doc: StoreDoc; created: string | null } {
  if (captured.length === 0) return { doc, created: null };
  const target = target_id === null ? undefined : doc.environments.find((e) => e.id === target_id);
  if (target === undefined) {
    const runtime: Environment = { id: new_id(), name: 'Runtime', vars: merge_captured([], captured) };
    return { doc: { ...doc, environments: [...doc.environments, runtime] }, created: runtime.id };
  }
  const environments = doc.environments.map((e) => (e.id === target.id ? { ...e, vars: merge_captured(e.vars, captured) } : e));
  return { doc: { ...doc, environments }, created: null };
}
