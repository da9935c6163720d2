// The small panels under a collection or folder head: authentication,
// documentation, variables and a folder's settings.
import { useEffect, useState } from 'react';
import { Markdown } from '../request/Markdown';
import type { Collection, Folder, Pair, SavedAuth } from '../workspace/document';
import { borrowable_credentials, type BorrowableCredential } from './borrowable';
import { useSidebar } from './sidebar_context';

/** A bearer field that reports its text when left or on Enter. */
function BearerField({ value, onCommit }: { value: string | null | undefined; onCommit: (text: string) => void }) {
  const [text, setText] = useState(value ?? '');
  useEffect(() => setText(value ?? ''), [value]);
  // Enter and then leaving the field report once.
  const report = () => text.trim() !== (value ?? '') && onCommit(text);
  return (
    <label className="pfield">
      <span>Bearer</span>
      <input
        className="mono"
        placeholder="{{authorization_key}}"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={report}
        onKeyDown={(e) => e.key === 'Enter' && report()}
      />
    </label>
  );
}

function credential_label(c: BorrowableCredential): string {
  return `${c.name} · ${c.credential_type}${c.suggested ? ' (suggested)' : ''}`;
}

function vault_auth_for(c: BorrowableCredential): SavedAuth {
  return { credential_id: c.id, field: c.fields[0] ?? 'value', scheme: 'bearer', header_name: null };
}

export function CollectionAuthPanel({ collection: c }: { collection: Collection }) {
  const { cb } = useSidebar();
  const [credentials, setCredentials] = useState<BorrowableCredential[]>([]);
  useEffect(() => {
    let live = true;
    borrowable_credentials().then(
      (list) => live && setCredentials([...list].sort((a, b) => Number(Boolean(b.suggested)) - Number(Boolean(a.suggested)))),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const vault = c.vault_auth ?? null;
  const chosen = credentials.find((x) => x.id === vault?.credential_id) ?? null;

  return (
    <div className="cpanel">
      <BearerField value={c.bearer} onCommit={(text) => cb.onSetCollectionBearer?.(c.id, text)} />
      <label className="pfield">
        <span>Vault</span>
        <select
          value={vault?.credential_id ?? ''}
          onChange={(e) => {
            const pick = credentials.find((x) => x.id === e.target.value);
            cb.onSetCollectionVaultAuth?.(c.id, pick ? vault_auth_for(pick) : null);
          }}
        >
          <option value="">None</option>
          {vault && !chosen && <option value={vault.credential_id}>{vault.credential_id}</option>}
          {credentials.map((x) => (
            <option key={x.id} value={x.id}>
              {credential_label(x)}
            </option>
          ))}
        </select>
      </label>
      {vault && chosen && chosen.fields.length > 1 && (
        <label className="pfield">
          <span>Field</span>
          <select value={vault.field} onChange={(e) => cb.onSetCollectionVaultAuth?.(c.id, { ...vault, field: e.target.value })}>
            {chosen.fields.map((f) => (
              <option key={f}>{f}</option>
            ))}
          </select>
        </label>
      )}
      {vault && <p className="set-note">Requests set to "Inherit from collection" borrow this, JIT + audited.</p>}
    </div>
  );
}

export function DocsPanel({ collection: c }: { collection: Collection }) {
  const { cb } = useSidebar();
  // Kept here as typed: the document stores blank text as null.
  const [text, setText] = useState(c.docs ?? '');
  return (
    <div className="cpanel">
      <p className="set-note">Markdown documentation for this collection.</p>
      <textarea
        rows={6}
        placeholder={'# API\nOverview, auth, conventions…'}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          cb.onSetCollectionDocs?.(c.id, e.target.value);
        }}
      />
      {text.trim() !== '' && <Markdown text={text} className="colldocs" />}
    </div>
  );
}

export function VariablesPanel({ variables, hint, onChange }: { variables: Pair[]; hint: string; onChange: (vars: Pair[]) => void }) {
  const set = (i: number, pair: Pair) => onChange(variables.map((p, j) => (j === i ? pair : p)));
  return (
    <div className="cpanel">
      {variables.length === 0 && <p className="set-note">{hint}</p>}
      {variables.map(([k, v], i) => (
        <div className="varrow" key={i}>
          <input className="mono" placeholder="key" value={k} onChange={(e) => set(i, [e.target.value, v])} />
          <input className="mono" placeholder="value" value={v} onChange={(e) => set(i, [k, e.target.value])} />
          <button type="button" className="collbtn" title="Remove" onClick={() => onChange(variables.filter((_, j) => j !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="linklike" onClick={() => onChange([...variables, ['', '']])}>
        + Add variable
      </button>
    </div>
  );
}

export function FolderSettingsPanel({ cid, folder: f }: { cid: string; folder: Folder }) {
  const { cb } = useSidebar();
  return (
    <div className="fpanel">
      <BearerField value={f.bearer} onCommit={(text) => cb.onSetFolderBearer?.(cid, f.id, text)} />
      <VariablesPanel
        variables={f.variables ?? []}
        hint="Folder variables override the collection and are overridden by the environment."
        onChange={(vars) => cb.onSetFolderVars?.(cid, f.id, vars)}
      />
    </div>
  );
}
