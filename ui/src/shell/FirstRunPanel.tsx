// The welcome of a new, empty workspace. Every choice but browsing the vault
// counts as dealt with, so the panel does not come back.
import { useState } from 'react';
import { display_failure, vaviz_list_borrowable, type Borrowable } from '../bridge';
import { useSession } from '../account/session_state';
import { usePreferences } from '../appearance/preferences_state';
import { useFeedbackActions } from '../feedback/feedback_state';
import { sample_collection, with_collection } from '../workspace/document';
import { useTabs } from '../workspace/tabs_state';
import { useWorkspace } from '../workspace/workspace_state';

/** How many listed credentials the panel names; the rest are counted. */
export const SHOWN_BORROWABLE = 8;

type Listing = { state: 'reading' } | { state: 'failed'; error: string } | { state: 'read'; list: Borrowable[] };

function BorrowableList({ listing }: { listing: Listing }) {
  if (listing.state === 'failed') return <div className="fr-list fr-err">{listing.error}</div>;
  if (listing.state === 'reading') return <div className="fr-list">Reading your vault…</div>;
  const { list } = listing;
  if (list.length === 0)
    return (
      <div className="fr-list">
        No borrowable items in your vault yet. Add an API token, OAuth client or client certificate in Plorvex Vault, and it shows up here.
      </div>
    );
  return (
    <div className="fr-list">
      <div>
        {list.length} {list.length === 1 ? 'item' : 'items'} this workspace can borrow. Choose one per request under Auth.
      </div>
      {list.slice(0, SHOWN_BORROWABLE).map((b) => (
        <div key={b.id} className="fr-item">
          <b>{b.name}</b> {b.credential_type} <i>{b.vault_name}</i>
        </div>
      ))}
      {list.length > SHOWN_BORROWABLE && <div>…and {list.length - SHOWN_BORROWABLE} more.</div>}
    </div>
  );
}

export function FirstRunPanel({ onImport }: { onImport: () => void }) {
  const { markOnboarded } = usePreferences();
  const { commit, workspaceId } = useWorkspace();
  const { health, serverBase } = useSession();
  const { showToast } = useFeedbackActions();
  const { openNew, open } = useTabs();
  const [expanded, setExpanded] = useState(false);
  const [listing, setListing] = useState<Listing | null>(null);

  // The list is read when it is opened and none has been read yet; browsing alone leaves the panel in place.
  const browse = () => {
    setExpanded(!expanded);
    if (expanded || (listing !== null && listing.state !== 'failed')) return;
    setListing({ state: 'reading' });
    vaviz_list_borrowable().then(
      (list) => setListing({ state: 'read', list }),
      (e) => setListing({ state: 'failed', error: display_failure(e) }),
    );
  };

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
      <button type="button" className="firstrun-step" aria-expanded={expanded} onClick={browse}>
        <span className="fr-num">3</span>
        <span>
          <b>Browse borrowable credentials</b> See what your vault can lend a request. Names only — no values leave the vault.
        </span>
      </button>
      {expanded && listing !== null && <BorrowableList listing={listing} />}
      <button type="button" className="send" onClick={createSample}>
        Create a sample request
      </button>
      <p className="set-note">A ready-to-send GET against your own Plorvex server, so you can watch one round-trip end to end.</p>
    </div>
  );
}
