// The Auth tab: the kind and its fields. Vault-held values are only ever
// chosen by credential and field; the page never sees them.
import { useState } from 'react';
import { display_failure, vaviz_oauth_authorize, type Borrowable } from '../bridge';
import type { InheritedAuth } from '../workspace/tree';
import { authcode_spec, type AuthKind, type EditorState } from './editor_model';
import type { Update } from './RequestPanels';
import { preview_of } from './sentinel';

interface Props {
  s: EditorState;
  update: Update;
  inherited: InheritedAuth | null;
  borrowable: Borrowable[];
  credUsage: Record<string, number>;
  /** The request's private-host guard, which the token endpoint passes too. */
  guardPrivateHosts: boolean;
}

const KINDS: [AuthKind, string][] = [
  ['none', 'No Auth'],
  ['inherit', 'Inherit from collection'],
  ['bearer', 'Bearer Token'],
  ['basic', 'Basic Auth'],
  ['oauth2', 'OAuth2 (client credentials)'],
  ['authcode', 'OAuth2 (authorization code + PKCE)'],
  ['mtls', 'mTLS (client certificate)'],
  ['sigv4', 'AWS Signature v4'],
  ['digest', 'HTTP Digest'],
  ['vault', 'Vault credential'],
];

/** The field a chosen credential keeps: the stored one when the credential has it, else its first. */
export function field_for(borrowable: readonly Borrowable[], id: string, field: string): string {
  const c = borrowable.find((b) => b.id === id);
  if (c === undefined || c.fields.includes(field)) return field;
  return c.fields[0] ?? '';
}

/** A borrowed field as its chip names it: the credential's vault and the field (the credential id when it is not listed). */
export function field_ref(borrowable: readonly Borrowable[], id: string, field: string): string {
  return `${borrowable.find((b) => b.id === id)?.vault_name ?? id}/${field}`;
}

/** A client certificate as its chip names it: its vault and its name (the credential id when it is not listed). */
export function certificate_ref(borrowable: readonly Borrowable[], id: string): string {
  const c = borrowable.find((b) => b.id === id);
  return c === undefined ? id : `${c.vault_name}/${c.name}`;
}

function CredentialSelect({ borrowable, value, onChange, label, show, empty = 'Select…' }: { borrowable: Borrowable[]; value: string; onChange: (id: string) => void; label: string; show: (b: Borrowable) => string; empty?: string }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="">{empty}</option>
      {borrowable.map((b) => (
        <option key={b.id} value={b.id}>
          {show(b)}
        </option>
      ))}
    </select>
  );
}

function FieldSelect({ borrowable, id, value, onChange, title }: { borrowable: Borrowable[]; id: string; value: string; onChange: (f: string) => void; title?: string }) {
  const fields = borrowable.find((b) => b.id === id)?.fields ?? (value ? [value] : []);
  return (
    <select aria-label="Field" title={title} value={value} onChange={(e) => onChange(e.target.value)}>
      {fields.map((f) => (
        <option key={f} value={f}>
          {f}
        </option>
      ))}
    </select>
  );
}

function InheritedView({ inherited }: { inherited: InheritedAuth | null }) {
  let text = '—';
  if (inherited?.vault) text = 'Vault credential (borrowed at send)';
  else if (inherited?.bearer) text = `Bearer ${preview_of(inherited.bearer)}`;
  else if (inherited?.basic) text = 'Basic (collection)';
  return (
    <div className="authrow">
      <span className="rlabel">Inherited</span> <span className="mono">{text}</span>
    </div>
  );
}

function AuthCodeFields({ s, update, borrowable, guardPrivateHosts }: Omit<Props, 'inherited' | 'credUsage'>) {
  const [waiting, setWaiting] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const c = s.authcode;
  const set = (patch: Partial<EditorState['authcode']>) => update({ authcode: { ...c, ...patch } });
  const spec = authcode_spec(s);
  const authorize = async () => {
    if (spec === null) return setStatus('Fill the authorization URL, token URL and client ID first.');
    setWaiting(true);
    try {
      const meta = (await vaviz_oauth_authorize(spec, guardPrivateHosts)) as { expires_in?: number };
      setStatus(`Authorized · token valid ~${Math.floor((meta.expires_in ?? 0) / 60 + 0.5)} min. It's cached in the core; just Send.`);
    } catch (e) {
      setStatus(display_failure(e));
    } finally {
      setWaiting(false);
    }
  };
  return (
    <>
      <label className="authrow">Authorization URL <input value={c.authUrl} onChange={(e) => set({ authUrl: e.target.value })} /></label>
      <label className="authrow">Token URL <input value={c.tokenUrl} onChange={(e) => set({ tokenUrl: e.target.value })} /></label>
      <label className="authrow">Client ID <input value={c.clientId} onChange={(e) => set({ clientId: e.target.value })} /></label>
      <label className="authrow">Scope <input placeholder="openid profile … (optional)" value={c.scope} onChange={(e) => set({ scope: e.target.value })} /></label>
      <div className="authrow">
        Client secret
        <CredentialSelect borrowable={borrowable} label="Client secret" value={c.credentialId} empty="None (public client / PKCE)" show={(b) => `${b.name} · ${b.credential_type} · ${b.vault_name}`} onChange={(id) => set({ credentialId: id })} />
        {c.credentialId !== '' && <FieldSelect borrowable={borrowable} id={c.credentialId} value={c.field} onChange={(field) => set({ field })} />}
      </div>
      <button type="button" className="ghost" disabled={waiting || spec === null} onClick={() => void authorize()}>
        {waiting ? 'Waiting for browser…' : 'Authorize'}
      </button>
      {status !== null && <div className="authstatus">{status}</div>}
      <div className="hint">
        Opens your browser, captures the loopback redirect with PKCE, and caches the token in the core — the token never reaches this UI (G2). Re-authorize when it expires.
      </div>
    </>
  );
}

export function AuthPanel({ s, update, inherited, borrowable, credUsage, guardPrivateHosts }: Props) {
  const kinds = KINDS.filter(([k]) => k !== 'inherit' || inherited !== null);
  const chooseShared = (id: string) => update({ credentialId: id, field: field_for(borrowable, id, s.field) });
  const o = s.oauth;
  const setOauth = (patch: Partial<EditorState['oauth']>) => update({ oauth: { ...o, ...patch } });
  const certificates = borrowable.filter((b) => b.credential_type === 'CLIENT_CERTIFICATE');
  const shared = (title: string) => (
    <div className="authrow">
      <CredentialSelect borrowable={borrowable} label="Credential" value={s.credentialId} show={(b) => `${b.name} · ${b.credential_type} · ${b.vault_name}`} onChange={chooseShared} />
      {s.credentialId !== '' && <FieldSelect borrowable={borrowable} id={s.credentialId} value={s.field} title={title} onChange={(field) => update({ field })} />}
    </div>
  );
  return (
    <div className="rpanel auth">
      <label className="authrow">
        Type
        <select aria-label="Auth type" value={s.authKind} onChange={(e) => update({ authKind: e.target.value as AuthKind })}>
          {kinds.map(([k, label]) => (
            <option key={k} value={k}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {s.authKind === 'inherit' && <InheritedView inherited={inherited} />}
      {s.authKind === 'bearer' && (
        <label className="authrow">Token <input aria-label="Token" placeholder="Token — supports {{vars}}" value={s.bearer} onChange={(e) => update({ bearer: e.target.value })} /></label>
      )}
      {s.authKind === 'basic' && (
        <>
          <label className="authrow">Username <input aria-label="Username" value={s.basicUser} onChange={(e) => update({ basicUser: e.target.value })} /></label>
          <label className="authrow">Password <input aria-label="Password" type="password" value={s.basicPass} onChange={(e) => update({ basicPass: e.target.value })} /></label>
        </>
      )}
      {s.authKind === 'oauth2' && (
        <>
          <label className="authrow">Token URL <input placeholder="https://auth.example.com/oauth/token — supports {{vars}}" value={o.tokenUrl} onChange={(e) => setOauth({ tokenUrl: e.target.value })} /></label>
          <label className="authrow">Client ID <input placeholder="client id — supports {{vars}}" value={o.clientId} onChange={(e) => setOauth({ clientId: e.target.value })} /></label>
          <div className="authrow">
            Client secret
            <span className="chip">{o.credentialId !== '' ? `vault://${field_ref(borrowable, o.credentialId, o.field)}` : 'borrowed from your vault, never stored'}</span>
            <CredentialSelect borrowable={borrowable} label="Client secret" value={o.credentialId} empty="Select credential…" show={(b) => `${b.name} · ${b.vault_name}`} onChange={(id) => setOauth({ credentialId: id, field: field_for(borrowable, id, o.field) })} />
            {o.credentialId !== '' && <FieldSelect borrowable={borrowable} id={o.credentialId} value={o.field} onChange={(field) => setOauth({ field })} />}
          </div>
          <label className="authrow">Scope <input placeholder="optional — space-separated scopes" value={o.scope} onChange={(e) => setOauth({ scope: e.target.value })} /></label>
          <label className="authrow">
            Client auth
            <select value={o.clientAuth} onChange={(e) => setOauth({ clientAuth: e.target.value === 'body' ? 'body' : 'basic' })}>
              <option value="basic">Send as Basic auth header</option>
              <option value="body">Send in body</option>
            </select>
          </label>
          <div className="hint"><b>Client secret borrowed · audited</b> The access token is fetched with your borrowed secret, cached encrypted until it expires, then reused without re-borrowing.</div>
          {borrowable.length === 0 && <div className="hint">No borrowable credentials in your vault yet — add an OAuth client item.</div>}
        </>
      )}
      {s.authKind === 'authcode' && <AuthCodeFields s={s} update={update} borrowable={borrowable} guardPrivateHosts={guardPrivateHosts} />}
      {s.authKind === 'mtls' && (
        <>
          <div className="authrow">
            Client certificate
            <span className="chip">{s.mtlsId !== '' ? `vault://${certificate_ref(borrowable, s.mtlsId)}` : 'a CLIENT_CERTIFICATE item (certificate + private key)'}</span>
            <CredentialSelect borrowable={certificates} label="Client certificate" value={s.mtlsId} empty="Select certificate…" show={(b) => `${b.name} · ${b.vault_name}`} onChange={(id) => update({ mtlsId: id })} />
          </div>
          <div className="hint"><b>Certificate borrowed · audited</b> Presented during the TLS handshake for this send. Add an Authorization header manually if the API also needs a token.</div>
          {certificates.length === 0 && <div className="hint">No CLIENT_CERTIFICATE items in your vault yet — add one (certificate + private_key) to use mTLS.</div>}
        </>
      )}
      {s.authKind === 'sigv4' && (
        <>
          <div className="authrow">Secret access key {shared('Which field holds the secret access key')}</div>
          <label className="authrow">Access key ID <input placeholder="AKIA… (or {{var}})" value={s.accessKeyId} onChange={(e) => update({ accessKeyId: e.target.value })} /></label>
          <label className="authrow">Region <input placeholder="us-east-1" value={s.region} onChange={(e) => update({ region: e.target.value })} /></label>
          <label className="authrow">Service <input placeholder="execute-api, s3, …" value={s.service} onChange={(e) => update({ service: e.target.value })} /></label>
          <div className="hint">The secret access key is borrowed from your vault and the request is signed in the core — the key never reaches this UI. Signs host, x-amz-date, and content-type.</div>
        </>
      )}
      {s.authKind === 'digest' && (
        <>
          <label className="authrow">Username <input placeholder="username (or {{var}})" value={s.digestUser} onChange={(e) => update({ digestUser: e.target.value })} /></label>
          <div className="authrow">Password {shared('Which field holds the password')}</div>
          <div className="hint">The password is borrowed from your vault; the Digest challenge-response (MD5/SHA-256) is computed in the core. Handles the 401 challenge and resends automatically.</div>
        </>
      )}
      {s.authKind === 'vault' && (
        <>
          <label className="authrow">
            Credential
            <select aria-label="Credential" value={s.credentialId} onChange={(e) => chooseShared(e.target.value)}>
              <option value="">Select…</option>
              {borrowable.map((b) => (
                <option key={b.id} value={b.id}>
                  {`${b.name} · ${b.credential_type} · ${b.vault_name}${credUsage[b.id] ? ` · used by ${credUsage[b.id]}` : ''}`}
                </option>
              ))}
            </select>
          </label>
          {s.credentialId !== '' && (
            <div className="authrow">
              Borrow field <span className="chip">vault://{field_ref(borrowable, s.credentialId, s.field)}</span> <FieldSelect borrowable={borrowable} id={s.credentialId} value={s.field} onChange={(field) => update({ field })} />
            </div>
          )}
          <label className="authrow">
            Inject as
            <select value={s.injectAs} onChange={(e) => update({ injectAs: e.target.value === 'apikey' ? 'apikey' : 'bearer' })}>
              <option value="bearer">Bearer</option>
              <option value="apikey">API key</option>
            </select>
            {s.injectAs === 'apikey' && (
              <>
                <select value={s.apiKeyLocation} onChange={(e) => update({ apiKeyLocation: e.target.value === 'query' ? 'query' : 'header' })}>
                  <option value="header">in header</option>
                  <option value="query">in query</option>
                </select>
                <input placeholder={s.apiKeyLocation === 'query' ? 'api_key' : 'X-Api-Key'} value={s.apiKeyName} onChange={(e) => update({ apiKeyName: e.target.value })} />
              </>
            )}
          </label>
          <div className="hint"><b>Borrowed from vault · audited</b> Released just-in-time for this one send, held in memory, never written to disk.</div>
          {borrowable.length === 0 && <div className="hint">No borrowable credentials in your vault yet — add an API token / OAuth client / client certificate item.</div>}
        </>
      )}
    </div>
  );
}
