// The Sentinel's quarantine as one editor keeps it: the values already moved
// into the vault stay marked for as long as the editor lives (a collapsed pane
// or a new send does not forget them), and a value being moved cannot be sent
// a second time while its first move runs.
import { useCallback, useRef, useState } from 'react';
import { vaviz_create_credential, vaviz_list_vaults } from '../bridge';
import { quarantine, type QuarantineVault, type SentinelFinding } from './sentinel';

export interface Quarantine {
  /** Values already in the vault. */
  vaulted: ReadonlySet<string>;
  /** Values whose move is under way. */
  moving: ReadonlySet<string>;
  move: (finding: SentinelFinding) => void;
}

const VAULT: QuarantineVault = { list_vaults: vaviz_list_vaults, create_credential: vaviz_create_credential };

const with_value = (set: ReadonlySet<string>, value: string) => new Set(set).add(value);
const without_value = (set: ReadonlySet<string>, value: string) => {
  const next = new Set(set);
  next.delete(value);
  return next;
};

export function useQuarantine(onError: (text: string) => void): Quarantine {
  const [vaulted, setVaulted] = useState<ReadonlySet<string>>(new Set());
  const [moving, setMoving] = useState<ReadonlySet<string>>(new Set());
  // What a click tests at once, before the state it set is drawn.
  const busy = useRef(new Set<string>());
  const done = useRef(new Set<string>());
  const move = useCallback(
    (finding: SentinelFinding) => {
      const value = finding.value;
      if (busy.current.has(value) || done.current.has(value)) return;
      busy.current.add(value);
      setMoving((m) => with_value(m, value));
      void quarantine(finding, VAULT).then((out) => {
        busy.current.delete(value);
        setMoving((m) => without_value(m, value));
        if (!out.ok) return onError(out.error);
        done.current.add(value);
        setVaulted((v) => with_value(v, value));
      });
    },
    [onError],
  );
  return { vaulted, moving, move };
}
