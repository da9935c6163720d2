// The Settings dialog's own state, made afresh at each opening: the fields
// loaded from the settings document, the secret field, the model list, the
// status line, and the saves and the model list that reach the native side.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  ai_list_models,
  ai_set_secret,
  app_version,
  display_failure,
  settings_load,
  settings_save,
  vaviz_list_borrowable,
  type AiSettings,
  type Borrowable,
  type ProxySettings,
} from '../bridge';
import type { ScopeDefaults } from '../request/effective_settings';
import {
  DEFAULT_FIELDS,
  ai_for_quick_save,
  chosen_model,
  credential_refusal,
  drops_stored_secret,
  fields_from_loaded,
  models_status,
  provider_address,
  secret_address_refusal,
  settings_document,
  unloaded_refusal,
  type LoadState,
  type SettingsFields,
} from './settings_rules';

export type SettingsTab = 'appearance' | 'network' | 'ai' | 'account' | 'about';
export type Status = { kind: 'ok' | 'err'; text: string } | null;

export interface SettingsDialogState {
  fields: SettingsFields;
  version: string;
  borrowable: Borrowable[];
  secretText: string;
  setSecretText: (text: string) => void;
  models: string[];
  status: Status;
  busy: boolean;
  setAi: (change: (ai: AiSettings) => AiSettings) => void;
  setProxy: (change: (proxy: ProxySettings) => ProxySettings) => void;
  setRequestDefaults: (value: ScopeDefaults | null) => void;
  setAppUrl: (text: string) => void;
  /** A theme click: the whole document with the new theme (after the root app applied it). */
  saveTheme: (theme: string) => void;
  /** An animation click: chosen, then the whole document with it. */
  chooseLoader: (id: string, theme: string) => void;
  connect: () => Promise<void>;
  save: (theme: string) => Promise<void>;
}

interface SavedHandlers {
  onSavedProxy: (proxy: ProxySettings) => void;
  onSavedRequestDefaults: (value: ScopeDefaults | null) => void;
}

export function useSettingsDialog({ onSavedProxy, onSavedRequestDefaults }: SavedHandlers): SettingsDialogState {
  const [fields, setFields] = useState<SettingsFields>(DEFAULT_FIELDS);
  const [version, setVersion] = useState('');
  const [borrowable, setBorrowable] = useState<Borrowable[]>([]);
  const [secretText, setSecretText] = useState('');
  const [models, setModels] = useState<string[]>([]);
  const [status, setStatus] = useState<Status>(null);
  const [busy, setBusy] = useState(false);
  // Mirrors for work that finishes later, and what the native side holds.
  const current = useRef(fields);
  current.current = fields;
  const load = useRef<LoadState>({ kind: 'loading' });
  const stored = useRef<{ ai: AiSettings; bound: string | null }>({ ai: DEFAULT_FIELDS.ai, bound: null });

  useEffect(() => {
    let open = true;
    settings_load().then(
      (loaded) => {
        if (!open) return;
        const next = fields_from_loaded(loaded);
        load.current = { kind: 'loaded' };
        stored.current = { ai: next.ai, bound: next.secretStored ? provider_address(next.ai) : null };
        current.current = next;
        setFields(next);
      },
      (e) => {
        if (open) load.current = { kind: 'failed', error: display_failure(e) };
      },
    );
    app_version().then((v) => open && setVersion(v), () => {});
    vaviz_list_borrowable().then((list) => open && Array.isArray(list) && setBorrowable(list), () => {});
    return () => {
      open = false;
    };
  }, []);

  // Changes are computed from the mirror, so a save right after a change sends it.
  const update = useCallback((change: (f: SettingsFields) => SettingsFields) => {
    const next = change(current.current);
    current.current = next;
    setFields(next);
  }, []);
  const setAi = useCallback((change: (ai: AiSettings) => AiSettings) => update((f) => ({ ...f, ai: change(f.ai) })), [update]);
  const setProxy = useCallback((change: (p: ProxySettings) => ProxySettings) => update((f) => ({ ...f, proxy: change(f.proxy) })), [update]);
  const setRequestDefaults = useCallback((value: ScopeDefaults | null) => update((f) => ({ ...f, requestDefaults: value })), [update]);
  const setAppUrl = useCallback((text: string) => update((f) => ({ ...f, appUrl: text })), [update]);

  /** A theme or animation click's save; its failure is ignored, and none happens before a load. */
  const quickSave = useCallback((theme: string) => {
    if (unloaded_refusal(load.current) !== null) return;
    const f = current.current;
    const ai = ai_for_quick_save(f.ai, stored.current.ai, f.secretStored, stored.current.bound);
    settings_save(settings_document({ ...f, ai }, theme)).then(
      () => {
        stored.current = { ...stored.current, ai };
      },
      () => {},
    );
  }, []);

  const chooseLoader = useCallback(
    (id: string, theme: string) => {
      update((f) => ({ ...f, loader: id }));
      quickSave(theme);
    },
    [update, quickSave],
  );

  const connect = useCallback(async () => {
    const f = current.current;
    const refusal = secret_address_refusal(f.ai, secretText, f.secretStored, stored.current.bound);
    setStatus(refusal === null ? null : { kind: 'err', text: refusal });
    if (refusal !== null) return;
    setBusy(true);
    try {
      const names = await ai_list_models(f.ai, secretText === '' ? null : secretText);
      const list = Array.isArray(names) ? names : [];
      setModels(list);
      if (list.length > 0) setAi((ai) => ({ ...ai, model: chosen_model(list, ai.model) }));
      setStatus({ kind: 'ok', text: models_status(list.length) });
    } catch (e) {
      setStatus({ kind: 'err', text: display_failure(e) });
    } finally {
      setBusy(false);
    }
  }, [secretText, setAi]);

  const save = useCallback(
    async (theme: string) => {
      const f = current.current;
      const refusal =
        unloaded_refusal(load.current) ??
        credential_refusal(f.ai, secretText, f.secretStored) ??
        secret_address_refusal(f.ai, secretText, f.secretStored, stored.current.bound);
      if (refusal !== null) {
        setStatus({ kind: 'err', text: refusal });
        return;
      }
      setBusy(true);
      setStatus(null);
      try {
        if (secretText !== '') {
          await ai_set_secret(secretText);
          stored.current = { ...stored.current, bound: provider_address(f.ai) };
          setSecretText('');
          update((x) => ({ ...x, secretStored: true }));
        } else if (drops_stored_secret(f.ai, secretText, f.secretStored, stored.current.bound)) {
          await ai_set_secret('');
          stored.current = { ...stored.current, bound: null };
          update((x) => ({ ...x, secretStored: false }));
        }
        const doc = settings_document(current.current, theme);
        await settings_save(doc);
        stored.current = { ...stored.current, ai: doc.ai };
        onSavedProxy(doc.proxy);
        onSavedRequestDefaults(doc.request_defaults);
        setStatus({ kind: 'ok', text: 'Saved.' });
      } catch (e) {
        setStatus({ kind: 'err', text: display_failure(e) });
      } finally {
        setBusy(false);
      }
    },
    [secretText, update, onSavedProxy, onSavedRequestDefaults],
  );

  return {
    fields,
    version,
    borrowable,
    secretText,
    setSecretText,
    models,
    status,
    busy,
    setAi,
    setProxy,
    setRequestDefaults,
    setAppUrl,
    saveTheme: quickSave,
    chooseLoader,
    connect,
    save,
  };
}
