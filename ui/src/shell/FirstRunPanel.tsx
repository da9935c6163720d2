// The welcome of a new, empty workspace. Every choice counts as dealt with,
// so the panel does not come back.
import { useSession } from '../account/session_state';
import { usePreferences } from '../appearance/preferences_state';
import { useFeedbackActions } from '../feedback/feedback_state';
import { sample_collection, with_collection } from '../workspace/document';
import { useTabs } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';

export function FirstRunPanel({ onImport }: { onImport: () => void }) {
  const { markOnboarded } = usePreferences();
  const { commit, workspaceId } = useWorkspace();
  const { health, serverBase } = useSession();
  const { showToast } = useFeedbackActions();
  const { openNew, open } = useTabs();

  const createSample = () => {
    markOnboarded();
    const base = health?.base || serverBase;
    const sample = sample_collection(base, workspaceId || null);
    if (commit((current) => with_collection(current, sample))) {
      open(sample.requests[0], sample.id);
      showToast('Added a sample request — press Send to try it');
    }
  };

  return (
    <div className="firstrun">
      <div className="firstrun-head">
        <h2>Welcome to Plorvex API</h2>
        <button type="button" className="linklike" title="Don't show this again" onClick={markOnboarded}>
          Skip
        </button>
      </div>
      <p className="firstrun-lede">
        This is an API client that <b>borrows</b> your credentials. Pick a vault item on a request and the secret is
        released just-in-time for that one send, held in memory, then dropped — it is never written into your
        collections, your exports, or this app's store.
      </p>
      <button
        type="button"
        className="firstrun-step"
        onClick={() => {
          markOnboarded();
          openNew();
        }}
      >
        <span className="fr-num">1</span>
        <span>
        <b>New request</b> Start from a blank method and URL.
      </span>
      </button>
      <button
        type="button"
        className="firstrun-step"
        onClick={() => {
          markOnboarded();
          onImport();
        }}
      >
        <span className="fr-num">2</span>
        <span>
        <b>Import a collection</b> Bring in a Postman or OpenAPI collection you already have.
      </span>
      </button>
      <button type="button" className="send" onClick={createSample}>
        Create a sample request
      </button>
      <p className="set-note">A ready-to-send GET against your own Plorvex server, so you can watch one round-trip end to end.</p>
    </div>
  );
}
