// Every open tab keeps its editor mounted; only the active one shows. Each
// sits in its own boundary, and its draft lives in the tabs state, so an
// editor drawn again comes back with its unsaved edits.
import { useEffect, useMemo, useState } from 'react';
import type { Stage } from '../appearance/layouts';
import { settings_load, type ProxySettings } from '../bridge';
import type { DocumentOperations } from '../collections/use_document_operations';
import { useFeedback } from '../feedback/feedback_state';
import { effective_proxy, type ScopeDefaults } from '../request/effective_settings';
import type { Pair } from '../request/pairs';
import { merge_scopes } from '../request/placeholders';
import { RequestEditor } from '../request/RequestEditor';
import type { SendContext } from '../request/send_spec';
import type { Environment, StoreDoc } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { find_collection } from '../workspace/operations';
import { useTabs } from '../workspace/tabs_state';
import { inherited_auth, request_path, variable_layers } from '../workspace/tree';
import { useWorkspace, type Commit } from '../workspace/workspace_state';
import { AreaBoundary } from './Boundaries';

const TAB_ADVICE =
  'Try again. If it fails the same way, close this tab; your other tabs are not affected. If the request fails again when reopened, the message below is what support needs.';

export const RUNTIME_ENVIRONMENT = 'Runtime';

interface AppDefaults {
  request_defaults: ScopeDefaults | null;
  proxy: ProxySettings | null;
}

/** The app's request defaults and proxy from the settings, read once; none when the settings cannot be read. */
function useAppDefaults(): AppDefaults {
  const [defaults, setDefaults] = useState<AppDefaults>({ request_defaults: null, proxy: null });
  useEffect(() => {
    let live = true;
    settings_load<{ request_defaults?: ScopeDefaults | null; proxy?: ProxySettings | null }>().then(
      (s) => live && setDefaults({ request_defaults: s?.request_defaults ?? null, proxy: s?.proxy ?? null }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return defaults;
}

function env_extra<T>(env: Environment | null, key: string): T | null {
  return (env?.[key] as T | undefined) ?? null;
}

/** What one tab's editor needs of its collection, its folders, the environment and the app. */
function send_context(doc: StoreDoc, collectionId: string | null, requestId: string, env: Environment | null, app: AppDefaults): SendContext {
  const collection = collectionId === null ? null : find_collection(doc, collectionId);
  const path = collection === null ? [] : (request_path(collection, requestId) ?? []);
  const inherited = collection === null ? null : inherited_auth(collection, path);
  const anyInherited = inherited !== null && (inherited.bearer !== null || inherited.basic !== null || inherited.vault !== null);
  const layers = collection === null ? [] : variable_layers(collection, path);
  return {
    envVars: merge_scopes(doc.globals ?? [], ...layers, env?.vars ?? []),
    inherited: anyInherited ? inherited : null,
    defaults: { app: app.request_defaults, environment: env_extra<ScopeDefaults>(env, 'request_defaults') },
    proxy: effective_proxy(app.proxy, env_extra<ProxySettings>(env, 'proxy')).value,
    guardPrivateHosts: collection?.shared === true,
    cookieJarId: collection?.cookie_jar === true ? `${collection.id}:${env?.id ?? 'default'}` : null,
  };
}

/** The variables written into the active environment, or into a new "Runtime" one that becomes active. */
function with_captured(doc: StoreDoc, envId: string | null, pairs: Pair[]): { doc: StoreDoc; envId: string } {
  const existing = envId === null ? null : doc.environments.find((e) => e.id === envId) ?? null;
  const env: Environment = existing ?? { id: new_id(), name: RUNTIME_ENVIRONMENT, vars: [] };
  const vars = new Map(env.vars);
  for (const [k, v] of pairs) vars.set(k, v);
  const next = { ...env, vars: Array.from(vars) };
  const environments = existing ? doc.environments.map((e) => (e.id === env.id ? next : e)) : [...doc.environments, next];
  return { doc: { ...doc, environments }, envId: env.id };
}

interface Props {
  ops: DocumentOperations;
  onStage: (stage: Stage) => void;
}

export function RequestTabs({ ops, onStage }: Props) {
  const tabs = useTabs();
  const { doc, commit } = useWorkspace();
  const { addLog, showError, clearError } = useFeedback();
  const app = useAppDefaults();
  const [envId, setEnvId] = useState<string | null>(null);
  const env = envId === null ? null : (doc.environments.find((e) => e.id === envId) ?? null);
  const onError = useMemo(() => (text: string | null) => (text === null ? clearError() : showError(text)), [clearError, showError]);
  const onCaptured = (pairs: Pair[]) => capture(commit, envId, pairs, setEnvId);

  return (
    <>
      {tabs.tabs.map((t) => {
        const active = t.tabId === tabs.activeId;
        const cid = t.collectionId;
        const inCollection = (fn: (cid: string) => void) => cid !== null && fn(cid);
        return (
          <div key={t.tabId} className="tabpane" hidden={!active}>
            <AreaBoundary area="request tab" resetKey={t.tabId} advice={TAB_ADVICE} leave={{ label: 'Close this tab', run: () => tabs.close(t.tabId) }}>
              <RequestEditor
                loaded={t.req}
                restore={tabs.drafts[t.tabId] ?? null}
                onDraftChange={(draft) => tabs.setDraft(t.tabId, draft)}
                onSave={(draft) => tabs.save(t.tabId, draft)}
                onSent={ops.recordHistory}
                onCaptured={onCaptured}
                onLog={addLog}
                onStage={onStage}
                onError={onError}
                onAddExample={(example) => inCollection((c) => ops.onAddExample(c, t.req.id, example))}
                onDeleteExample={(id) => inCollection((c) => ops.onDeleteExample(c, t.req.id, id))}
                onRenameExample={(id, name) => inCollection((c) => ops.onRenameExample(c, t.req.id, id, name))}
                collectionId={cid}
                ctx={send_context(doc, cid, t.req.id, env, app)}
                active={active}
              />
            </AreaBoundary>
          </div>
        );
      })}
    </>
  );
}

function capture(commit: Commit, envId: string | null, pairs: Pair[], setEnvId: (id: string) => void) {
  let made: string | null = null;
  commit((current) => {
    const next = with_captured(current, envId, pairs);
    made = next.envId;
    return next.doc;
  });
  if (made !== null) setEnvId(made);
}
