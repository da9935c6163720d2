// Which environment is active: app state that starts as none at every start
// of the page, is never stored, and goes back to none when the active
// environment leaves the document. Read with useEnvironmentChoice().
import { createContext, useCallback, useEffect, useMemo, useState } from 'react';
import { useRequiredContext } from '../required_context';
import type { Environment, StoreDoc } from '../workspace/document';

export interface EnvironmentChoice {
  activeId: string | null;
  /** The active environment as the document holds it now. */
  active: Environment | null;
  select: (id: string | null) => void;
}

export function useEnvironmentChoiceState(doc: StoreDoc): EnvironmentChoice {
  const [activeId, setActiveId] = useState<string | null>(null);
  const active = activeId === null ? null : (doc.environments.find((e) => e.id === activeId) ?? null);

  useEffect(() => {
    if (activeId !== null && active === null) setActiveId(null);
  }, [activeId, active]);

  const select = useCallback((id: string | null) => setActiveId(id), []);
  return useMemo(() => ({ activeId: active ? activeId : null, active, select }), [activeId, active, select]);
}

export const EnvironmentChoiceContext = createContext<EnvironmentChoice | null>(null);

export function useEnvironmentChoice(): EnvironmentChoice {
  return useRequiredContext(EnvironmentChoiceContext, 'useEnvironmentChoice');
}
