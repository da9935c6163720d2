// Shares a synchronised collection with the user's teams: the grants it has,
// a team without access to add with a role, and Unshare per grant.
import { useCallback, useEffect, useState } from 'react';
import { display_failure, vaviz_grants, vaviz_share, vaviz_teams, vaviz_unshare, type Grant, type Team } from '../bridge';
import { Dialog } from '../widgets/Dialog';
import type { Collection } from '../workspace/document';
import { grant_label, next_team_choice, teams_without_access } from './share_rules';

interface Props {
  collection: Collection;
  onClose: () => void;
}

export function ShareDialog({ collection, onClose }: Props) {
  const [teams, setTeams] = useState<Team[]>([]);
  const [grants, setGrants] = useState<Grant[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [choice, setChoice] = useState('');
  const [role, setRole] = useState('VIEWER');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const id = collection.id;

  const reload = useCallback(async () => {
    try {
      const [t, g] = await Promise.all([vaviz_teams(), vaviz_grants(id)]);
      setTeams(t);
      setGrants(g);
      setChoice((c) => next_team_choice(c, teams_without_access(t, g)));
      setLoaded(true);
    } catch (e) {
      setError(display_failure(e));
    }
  }, [id]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const run = async (call: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await call();
      await reload();
    } catch (e) {
      setError(display_failure(e));
    } finally {
      setBusy(false);
    }
  };

  const open = teams_without_access(teams, grants);
  const none_left = teams.length > 0 && open.length === 0;

  return (
    <Dialog className="share" label="Share collection" title={`Share “${collection.name}”`} onClose={onClose}>
      <p className="share-hint">
        Teammates get this collection with its vault references intact — each borrows secrets from their own vault access, never your
        plaintext.
      </p>
      {loaded && teams.length === 0 ? (
        <p className="share-none">You're not in any team yet. Create one on Plorvex to share.</p>
      ) : (
        <div className="share-row">
          <select aria-label="Team" value={none_left ? '' : choice} disabled={none_left} onChange={(e) => setChoice(e.target.value)}>
            {none_left ? (
              <option value="">All your teams already have access</option>
            ) : (
              open.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))
            )}
          </select>
          <select aria-label="Role" value={role} onChange={(e) => setRole(e.target.value)}>
            <option value="VIEWER">Viewer</option>
            <option value="EDITOR">Editor</option>
          </select>
          <button
            type="button"
            className="send"
            disabled={busy || choice === '' || none_left}
            onClick={() => void run(() => vaviz_share(id, choice, role))}
          >
            Share
          </button>
        </div>
      )}
      <ul className="grants">
        {grants.map((g) => (
          <li key={g.id} className="grant">
            <span>{grant_label(g)}</span>
            <button type="button" className="linklike" disabled={busy} onClick={() => void run(() => vaviz_unshare(id, g.team_id))}>
              Unshare
            </button>
          </li>
        ))}
      </ul>
      {error !== null && <div className="share-error">{error}</div>}
    </Dialog>
  );
}
