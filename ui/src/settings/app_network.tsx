// The app-wide proxy and request defaults: read from the settings once at the
// page's start, replaced by what the Settings dialog saves. Every send, run and
// WebSocket connection reads them here, so a save reaches the open tabs and the
// runner at once.
import { createContext, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { settings_load, type ProxySettings } from '../bridge';
import type { ScopeDefaults } from '../request/effective_settings';
import { useRequiredContext } from '../required_context';

export interface AppNetwork {
  proxy: ProxySettings | null;
  requestDefaults: ScopeDefaults | null;
  setProxy: (proxy: ProxySettings | null) => void;
  setRequestDefaults: (value: ScopeDefaults | null) => void;
}

const object_or_none = <T,>(value: unknown): T | null =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as T) : null;

export function useAppNetworkState(): AppNetwork {
  const [proxy, setProxy] = useState<ProxySettings | null>(null);
  const [requestDefaults, setRequestDefaults] = useState<ScopeDefaults | null>(null);
  // A save that lands before the first read answers is newer than that answer.
  const saved = useRef(false);
  useEffect(() => {
    let live = true;
    settings_load<{ proxy?: unknown; request_defaults?: unknown }>().then(
      (s) => {
        if (!live || saved.current) return;
        setProxy(object_or_none<ProxySettings>(s?.proxy));
        setRequestDefaults(object_or_none<ScopeDefaults>(s?.request_defaults));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const saveProxy = useCallback((value: ProxySettings | null) => {
    saved.current = true;
    setProxy(value);
  }, []);
  const saveDefaults = useCallback((value: ScopeDefaults | null) => {
    saved.current = true;
    setRequestDefaults(value);
  }, []);
  return useMemo(
    () => ({ proxy, requestDefaults, setProxy: saveProxy, setRequestDefaults: saveDefaults }),
    [proxy, requestDefaults, saveProxy, saveDefaults],
  );
}

export const AppNetworkContext = createContext<AppNetwork | null>(null);

export function useAppNetwork(): AppNetwork {
  return useRequiredContext(AppNetworkContext, 'useAppNetwork');
}
