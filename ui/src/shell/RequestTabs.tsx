// Every open tab keeps its editor mounted; only the active one shows. Each
// sits in its own boundary, and its draft lives in the tabs state, so an
// editor drawn again comes back with its unsaved edits.
import { useMemo } from 'react';
import type { Stage } from '../appearance/layouts';
import type { ProxySettings } from '../bridge';
import type { DocumentOperations } from '../collections/use_document_operations';
import { useEnvironmentChoice } from '../environments/environment_state';
import { useFeedbackActions } from '../feedback/feedback_state';
import { effective_proxy, type ScopeDefaults } from '../request/effective_settings';
import { merge_scopes } from '../request/placeholders';
import { ResponseCopilot } from '../ai/ResponseCopilot';
import { CodePanel } from '../importers/CodePanel';
import { snippet_source } from '../importers/codegen';
import { PostmanScriptImport } from '../importers/PostmanScriptImport';
import { RequestEditor, type EditorSlots } from '../request/RequestEditor';
import { useRunner } from '../runner/runner_state';
import { useAppNetwork, type AppNetwork } from '../settings/app_network';
import { credential_usage } from '../sync/credential_usage';
import type { SendContext } from '../request/send_spec';
import type { Environment, StoreDoc } from '../workspace/document';
import { find_collection } from '../workspace/operations';
import { useTabs } from '../workspace/tabs_state';
import { inherited_auth, request_path, variable_layers } from '../workspace/tree';
import { useWorkspace } from '../workspace/workspace_state';
import { AreaBoundary } from './Boundaries';

const TAB_ADVICE =
  'Try again. If it fails the same way, close this tab; your other tabs are not affected. If the request fails again when reopened, the message below is what support needs.';

function env_extra<T>(env: Environment | null, key: string): T | null {
  return (env?.[key] as T | undefined) ?? null;
}

/** What one tab's editor needs of its collection, its folders, the environment and the app. */
function send_context(doc: StoreDoc, collectionId: string | null, requestId: string, env: Environment | null, app: AppNetwork): SendContext {
  const collection = collectionId === null ? null : find_collection(doc, collectionId);
  const path = collection === null ? [] : (request_path(collection, requestId) ?? []);
  const inherited = collection === null ? null : inherited_auth(collection, path);
  const anyInherited = inherited !== null && (inherited.bearer !== null || inherited.basic !== null || inherited.vault !== null);
  const layers = collection === null ? [] : variable_layers(collection, path);
  return {
    envVars: merge_scopes(doc.globals ?? [], ...layers, env?.vars ?? []),
    inherited: anyInherited ? inherited : null,
    defaults: { app: app.requestDefaults, environment: env_extra<ScopeDefaults>(env, 'request_defaults') },
    proxy: effective_proxy(app.proxy, env_extra<ProxySettings>(env, 'proxy')).value,
    guardPrivateHosts: collection?.shared === true,
    cookieJarId: collection?.cookie_jar === true ? `${collection.id}:${env?.id ?? 'default'}` : null,
  };
}

/** What other areas draw inside every editor: the code panel, the Postman script import, the response copilot. */
const EDITOR_SLOTS: EditorSlots = {
  code: (draft, label) => <CodePanel source={snippet_source(draft)} credentialLabel={label} />,
  scriptImport: (target, append, close) => <PostmanScriptImport target={target} onConvert={append} onCancel={close} />,
  ai: (sent, response) => <ResponseCopilot request={sent} response={response} />,
};

interface Props {
  ops: DocumentOperations;
  onStage: (stage: Stage) => void;
  /** The run report panel lies over the editors: none shows, every one stays mounted. */
  covered: boolean;
}

export function RequestTabs({ ops, onStage, covered }: Props) {
  const tabs = useTabs();
  const { doc } = useWorkspace();
  const { addLog } = useFeedbackActions();
  const app = useAppNetwork();
  // The active environment; captured values go where the runner puts a run's (a new "Runtime" one when none is active).
  const { active: env } = useEnvironmentChoice();
  const { onCaptured } = useRunner();
  // Counted from the collections and environments alone, so a history entry does not walk every request again.
  const { collections, environments } = doc;
  const credUsage = useMemo(() => Object.fromEntries(credential_usage({ collections, environments })), [collections, environments]);

  return (
    <>
      {tabs.tabs.map((t) => {
        const active = t.tabId === tabs.activeId && !covered;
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
                onAddExample={(example) => inCollection((c) => ops.onAddExample(c, t.req.id, example))}
                onDeleteExample={(id) => inCollection((c) => ops.onDeleteExample(c, t.req.id, id))}
                onRenameExample={(id, name) => inCollection((c) => ops.onRenameExample(c, t.req.id, id, name))}
                collectionId={cid}
                ctx={send_context(doc, cid, t.req.id, env, app)}
                credUsage={credUsage}
                active={active}
                slots={EDITOR_SLOTS}
              />
            </AreaBoundary>
          </div>
        );
      })}
    </>
  );
}

/** Puts the keyboard in the shown tab's URL field once the tabs have been drawn (after "New request" from the palette). */
export function focus_shown_url(): void {
  setTimeout(() => document.querySelector<HTMLInputElement>('.tabpane:not([hidden]) .editor .urlinput')?.focus(), 0);
}
