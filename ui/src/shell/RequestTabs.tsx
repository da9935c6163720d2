// Every open tab keeps its editor mounted; only the active one shows. Each
// sits in its own boundary, and its draft lives in the tabs state, so an
// editor drawn again comes back with its unsaved edits.
import type { DocumentOperations } from '../collections/use_document_operations';
import { useTabs } from '../workspace/tabs_state';
import { AreaBoundary } from './Boundaries';
import { EditorSeam } from './EditorSeam';

const TAB_ADVICE =
  'Try again. If it fails the same way, close this tab; your other tabs are not affected. If the request fails again when reopened, the message below is what support needs.';

export function RequestTabs({ ops }: { ops: DocumentOperations }) {
  const tabs = useTabs();
  return (
    <>
      {tabs.tabs.map((t) => {
        const active = t.tabId === tabs.activeId;
        const cid = t.collectionId;
        const inCollection = (fn: (cid: string) => void) => cid !== null && fn(cid);
        return (
          <div key={t.tabId} className="tabpane" hidden={!active}>
            <AreaBoundary area="request tab" resetKey={t.tabId} advice={TAB_ADVICE} leave={{ label: 'Close this tab', run: () => tabs.close(t.tabId) }}>
              <EditorSeam
                loaded={t.req}
                restore={tabs.drafts[t.tabId] ?? null}
                onDraftChange={(draft) => tabs.setDraft(t.tabId, draft)}
                onSave={(draft) => tabs.save(t.tabId, draft)}
                onSent={ops.recordHistory}
                onAddExample={(example) => inCollection((c) => ops.onAddExample(c, t.req.id, example))}
                onDeleteExample={(id) => inCollection((c) => ops.onDeleteExample(c, t.req.id, id))}
                onRenameExample={(id, name) => inCollection((c) => ops.onRenameExample(c, t.req.id, id, name))}
                collectionId={cid}
                active={active}
              />
            </AreaBoundary>
          </div>
        );
      })}
    </>
  );
}
