import { useState } from 'react';
import { display_failure, vaviz_set_api_base } from '../bridge';
import { without_scheme } from './signin_rules';

interface Props {
  base: string;
  locked: boolean;
  onChanged: (base: string) => void;
}

export const SERVER_PLACEHOLDER = 'https://plorvex.example.com';

export function ServerField({ base, locked, onChanged }: Props) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(base);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      const normalised = await vaviz_set_api_base(value);
      onChanged(normalised);
      setValue(normalised);
      setEditing(false);
      setError(null);
    } catch (e) {
      setError(display_failure(e));
    } finally {
      setSaving(false);
    }
  };

  if (!editing) {
    const shown = without_scheme(base);
    return (
      <div className="serverfield">
        <span className="sf-label">Server</span>
        <span className="sf-base mono" title={base}>
          {shown === '' ? 'not set' : shown}
        </span>
        {locked ? (
          <span className="sf-locked" title="Fixed by VAVIZ_VAULT_API_BASE on this machine">
            set by your administrator
          </span>
        ) : (
          <button
            type="button"
            className="linklike"
            onClick={() => {
              setValue(base);
              setEditing(true);
            }}
          >
            Change
          </button>
        )}
      </div>
    );
  }

  return (
    <div className="serverfield editing">
      <label htmlFor="vaviz-server" className="sf-label">
        Server
      </label>
      <div className="sf-edit">
        <input
          id="vaviz-server"
          autoFocus
          spellCheck={false}
          placeholder={SERVER_PLACEHOLDER}
          value={value}
          onChange={(e) => {
            setValue(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void save();
            } else if (e.key === 'Escape') {
              e.preventDefault();
              setEditing(false);
            }
          }}
        />
        <button type="button" className="send" disabled={saving} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Use'}
        </button>
        <button
          type="button"
          className="linklike"
          onClick={() => {
            setEditing(false);
            setError(null);
          }}
        >
          Cancel
        </button>
      </div>
      {error ? (
        <div className="sf-err" role="alert">
          {error}
        </div>
      ) : (
        <div className="sf-note">Your own Plorvex deployment, or the hosted one. Changing it signs you out — sessions are per-server.</div>
      )}
    </div>
  );
}
