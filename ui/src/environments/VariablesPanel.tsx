// The active environment's variables: read-only with secrets masked, or, while
// editing, its name, proxy, request defaults and variable rows with their
// metadata and "Move to vault". Every edit replaces the environment at once.
import { useState } from 'react';
import type { VaultInfo } from '../bridge';
import { read_vault_ref } from '../request/vault_refs';
import type { Environment, Pair } from '../workspace/document';
import {
  is_modified,
  meta_of,
  persist_as_initial,
  proxy_of,
  rename_meta,
  reset_to_initial,
  set_meta,
  with_proxy_mode,
  type ProxyMode,
} from './environment_rules';
import { RequestDefaultsEditor } from './RequestDefaultsEditor';
import { useNewRowFocus } from './use_new_row_focus';
import type { ScopeDefaults } from '../request/effective_settings';

const FROM_VAULT = 'from vault · resolved at send';
const MASK = '••••••••';

export interface VaultChoice {
  vaults: VaultInfo[];
  chosen: string;
  choose: (id: string) => void;
  /** Whether "Move to vault" is offered at all (inside the shell, with a vault listed). */
  offered: boolean;
  /** The row being saved, if any. */
  saving: number | null;
  move: (index: number) => void;
}

interface Props {
  env: Environment;
  editing: boolean;
  onToggleEdit: () => void;
  onClose: () => void;
  onUpdate: (fn: (env: Environment) => Environment) => void;
  vault: VaultChoice;
}

export function VariablesPanel({ env, editing, onToggleEdit, onClose, onUpdate, vault }: Props) {
  return (
    <div className="envpanel variables">
      <div className="envpanel-head">
        <b>Variables · {env.vars.length}</b>
        <button type="button" className="linklike" onClick={onToggleEdit}>
          {editing ? 'Done' : 'Edit'}
        </button>
        {editing && (
          <button
            type="button"
            className="linklike"
            title="Snapshot every current value as its shared baseline (initial)"
            onClick={() => onUpdate(persist_as_initial)}
          >
            Persist as initial
          </button>
        )}
        {editing && vault.vaults.length > 0 && (
          <label className="set-note">
            save into{' '}
            <select aria-label="Vault" value={vault.chosen} onChange={(e) => vault.choose(e.target.value)}>
              {vault.vaults.map((v) => (
                <option key={v.id} value={v.id}>
                  {v.name}
                </option>
              ))}
            </select>
          </label>
        )}
        <span className="sbgrow" />
        <button type="button" className="linklike" title="Collapse" onClick={onClose}>
          Close ×
        </button>
      </div>
      {editing ? <Editor env={env} onUpdate={onUpdate} vault={vault} /> : <ReadOnly env={env} />}
    </div>
  );
}

function ReadOnly({ env }: { env: Environment }) {
  if (env.vars.length === 0) return <div className="set-note">No variables. Click Edit to add some.</div>;
  return (
    <div className="envrows">
      {env.vars.map(([key, value], i) => {
        const meta = meta_of(env, key);
        const shown = read_vault_ref(value) ? FROM_VAULT : meta.secret && value !== '' ? MASK : value;
        return (
          <div className="envrow readonly" key={i} title={meta.description}>
            <span className="envkey">
              {key}
              {meta.description ? ` — ${meta.description}` : ''}
            </span>
            <span className="envvalue">{shown}</span>
            {is_modified(env, key) && (
              <span className="chip" title={`initial: ${meta.initial}`}>
                modified
              </span>
            )}
          </div>
        );
      })}
    </div>
  );
}

const PROXY_CHOICES: [string, string][] = [
  ['', 'Use the global setting'],
  ['system', 'System proxy'],
  ['custom', 'Custom proxy'],
  ['off', 'Direct (no proxy)'],
];

function Editor({ env, onUpdate, vault }: { env: Environment; onUpdate: Props['onUpdate']; vault: VaultChoice }) {
  const [notes, setNotes] = useState<Set<number>>(new Set());
  // The row whose value is being typed keeps its field: a reference typed by hand reads as one
  // long before it is whole ("…#v"), so the vault chip comes only once the typing is done.
  const [typing, setTyping] = useState<number | null>(null);
  const proxy = proxy_of(env);
  const defaults = (env.request_defaults ?? null) as ScopeDefaults | null;
  const setVar = (i: number, pair: Pair) => onUpdate((e) => ({ ...e, vars: e.vars.map((p, j) => (j === i ? pair : p)) }));
  const fresh = useNewRowFocus(env.vars.length);

  // The rows come first: in a short window the panel shows what it is for before its settings.
  return (
    <div className="enveditor">
      <div className="envrows" ref={fresh.rows}>
        {env.vars.map(([key, value], i) => {
          const meta = meta_of(env, key);
          const noteShown = notes.has(i) || meta.description !== undefined;
          return (
            <div className="envrow-wrap" key={i}>
              <div className="envrow">
                <input
                  placeholder="key"
                  value={key}
                  onChange={(e) => {
                    const to = e.target.value;
                    onUpdate((x) => rename_meta({ ...x, vars: x.vars.map((p, j): Pair => (j === i ? [to, p[1]] : p)) }, key, to));
                  }}
                />
                {read_vault_ref(value) && typing !== i ? (
                  <>
                    <span className="chip vaultchip">
                      <LockIcon /> {FROM_VAULT}
                    </span>
                    <button type="button" className="linklike" title="Unlink (clear the reference)" onClick={() => setVar(i, [key, ''])}>
                      Unlink
                    </button>
                  </>
                ) : (
                  <>
                    <input
                      type={meta.secret ? 'password' : 'text'}
                      placeholder="value"
                      value={value}
                      onFocus={() => setTyping(i)}
                      onBlur={() => setTyping((t) => (t === i ? null : t))}
                      onKeyDown={(e) => e.key === 'Enter' && setTyping(null)}
                      onChange={(e) => setVar(i, [key, e.target.value])}
                    />
                    {is_modified(env, key) && (
                      <button type="button" className="linklike" title={`Reset to initial: ${meta.initial}`} onClick={() => onUpdate((x) => reset_to_initial(x, key))}>
                        Reset
                      </button>
                    )}
                    <button
                      type="button"
                      className="linklike"
                      title="Mark as secret (masks the value in the UI)"
                      onClick={() => onUpdate((x) => set_meta(x, key, { secret: !meta_of(x, key).secret }))}
                    >
                      {meta.secret ? 'Secret' : 'Plain'}
                    </button>
                    {vault.offered && value.trim() !== '' && (
                      <button
                        type="button"
                        className="linklike movevault"
                        title="Move this secret into your vault; it becomes a reference resolved at send"
                        disabled={vault.saving === i}
                        onClick={() => vault.move(i)}
                      >
                        {vault.saving === i ? 'saving…' : 'Move to vault'}
                      </button>
                    )}
                  </>
                )}
                {meta.description === undefined && (
                  <button
                    type="button"
                    className="linklike"
                    title="Add a note / description"
                    onClick={() =>
                      setNotes((s) => {
                        const next = new Set(s);
                        if (next.has(i)) next.delete(i);
                        else next.add(i);
                        return next;
                      })
                    }
                  >
                    Note
                  </button>
                )}
                <button
                  type="button"
                  className="linklike"
                  onClick={() => onUpdate((x) => ({ ...x, vars: x.vars.filter((_, j) => j !== i) }))}
                >
                  ×
                </button>
              </div>
              {noteShown && (
                <input
                  className="envnote"
                  placeholder="description (optional)"
                  value={meta.description ?? ''}
                  onChange={(e) => onUpdate((x) => set_meta(x, key, { description: e.target.value }))}
                />
              )}
            </div>
          );
        })}
      </div>
      <button type="button" className="linklike" onClick={() => (fresh.added(), onUpdate((x) => ({ ...x, vars: [...x.vars, ['', '']] })))}>
        + Add variable
      </button>
      <input className="envname" placeholder="environment name" value={env.name} onChange={(e) => onUpdate((x) => ({ ...x, name: e.target.value }))} />
      <div className="envproxy">
        <span className="rd-label">Proxy</span>
        <select
          aria-label="Proxy"
          value={proxy?.mode ?? ''}
          onChange={(e) => onUpdate((x) => with_proxy_mode(x, e.target.value === '' ? null : (e.target.value as ProxyMode)))}
        >
          {PROXY_CHOICES.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
        {proxy?.mode === 'custom' && (
          <input
            placeholder="http://proxy.example.com:3128"
            value={proxy.url ?? ''}
            onChange={(e) => onUpdate((x) => ({ ...x, proxy: { ...proxy_of(x), url: e.target.value } }))}
          />
        )}
        <span className="set-note">Applies to every request sent while this environment is active.</span>
      </div>
      <details className="envdefaults" open={defaults !== null}>
        <summary>
          Request defaults{defaults !== null && <span className="chip"> overriding app</span>}
        </summary>
        <RequestDefaultsEditor value={defaults} scope="environment" onChange={(next) => onUpdate((x) => ({ ...x, request_defaults: next }))} />
      </details>
    </div>
  );
}

function LockIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.6">
      <rect x="3" y="7" width="10" height="7.5" rx="1.5" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </svg>
  );
}
