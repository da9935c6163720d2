import { useState } from 'react';
import { display_failure, vaviz_list_borrowable, type Borrowable } from '../bridge';
import { borrowable_summary } from './signin_rules';

interface Props {
  onNewRequest: () => void;
  onImport: () => void;
  onSampleRequest: () => void;
  onDismiss: () => void;
}

const SHOWN_ITEMS = 8;

export function FirstRunPanel({ onNewRequest, onImport, onSampleRequest, onDismiss }: Props) {
  const [list, setList] = useState<Borrowable[] | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asked, setAsked] = useState(false);

  const toggle = () => {
    const next = !expanded;
    setExpanded(next);
    if (next && list === null && !asked) {
      setAsked(true);
      vaviz_list_borrowable().then(
        (items) => setList(Array.isArray(items) ? items : []),
        (e) => setError(display_failure(e)),
      );
    }
  };

  return (
    <div className="firstrun">
      <div className="firstrun-head">
        <h2>Welcome to Plorvex API</h2>
        <button type="button" className="linklike" title="Don't show this again" onClick={onDismiss}>
          Skip
        </button>
      </div>
      <p className="firstrun-lede">
        This is an API client that <b>borrows</b> your credentials. Pick a vault item on a request and the secret is
        released just-in-time for that one send, held in memory, then dropped — it is never written into your
        collections, your exports, or this app's store.
      </p>
      <button type="button" className="firstrun-step" onClick={onNewRequest}>
        <span className="fr-num">1</span>
        <span>
        <b>New request</b> Start from a blank method and URL.
      </span>
      </button>
      <button type="button" className="firstrun-step" onClick={onImport}>
        <span className="fr-num">2</span>
        <span>
        <b>Import a collection</b> Bring in a Postman or OpenAPI collection you already have.
      </span>
      </button>
      <button type="button" className="firstrun-step" aria-expanded={expanded} onClick={toggle}>
        <span className="fr-num">3</span>
        <span>
        <b>Browse borrowable credentials</b> See what your vault can lend a request. Names only — no values leave the vault.
      </span>
      </button>
      {expanded && (
        <div className="fr-list">
          {error !== null ? (
            <div className="set-err">{error}</div>
          ) : list === null ? (
            <div>Reading your vault…</div>
          ) : list.length === 0 ? (
            <div>
              No borrowable items in your vault yet. Add an API token, OAuth client or client certificate in Plorvex Vault,
              and it shows up here.
            </div>
          ) : (
            <>
              <div>{borrowable_summary(list.length)}</div>
              {list.slice(0, SHOWN_ITEMS).map((b) => (
                <div key={b.id} className="fr-item">
                  <b>{b.name}</b> {b.credential_type} <i>{b.vault_name}</i>
                </div>
              ))}
              {list.length > SHOWN_ITEMS && <div>…and {list.length - SHOWN_ITEMS} more.</div>}
            </>
          )}
        </div>
      )}
      <button type="button" className="send" onClick={onSampleRequest}>
        Create a sample request
      </button>
      <p className="set-note">A ready-to-send GET against your own Plorvex server, so you can watch one round-trip end to end.</p>
    </div>
  );
}
