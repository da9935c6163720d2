// Settings › Network: the app-wide proxy and the app-wide request defaults.
import type { ProxySettings } from '../bridge';
import { TextRow } from './TextRow';
import { with_proxy_credential } from './settings_rules';
import { RequestDefaultsEditor } from '../environments/RequestDefaultsEditor';
import type { SettingsDialogState } from './use_settings_dialog';

const MODES: { mode: string; label: string; note: string }[] = [
  { mode: 'system', label: 'Use system proxy', note: "Follows your operating system's proxy settings and HTTP_PROXY / HTTPS_PROXY." },
  { mode: 'custom', label: 'Custom', note: 'Sends every request through the proxy below.' },
  { mode: 'off', label: 'Direct', note: 'Ignores every configured proxy and connects directly.' },
];

export function NetworkTab({ state }: { state: SettingsDialogState }) {
  const { proxy, requestDefaults } = state.fields;
  const mode = MODES.find((m) => m.mode === proxy.mode);
  const text = (key: keyof ProxySettings) => (value: string) => state.setProxy((p) => ({ ...p, [key]: value }));
  return (
    <>
      <section className="set-section">
        <h3>Proxy</h3>
        <div className="set-row">
          <span className="set-label">Route requests</span>
          <div className="seg">
            {MODES.map((m) => (
              <button key={m.mode} type="button" className={m.mode === proxy.mode ? 'on' : ''} onClick={() => state.setProxy((p) => ({ ...p, mode: m.mode }))}>
                {m.label}
              </button>
            ))}
          </div>
        </div>
        {mode && <p className="set-note">{mode.note}</p>}
        {proxy.mode === 'custom' && <CustomProxy state={state} text={text} />}
        <p className="set-note">An environment can override this: set a proxy on the environment to route only that environment's requests differently.</p>
      </section>
      <section className="set-section">
        <h3>Default request settings</h3>
        <p className="set-note">
          Applied to every request that does not set its own. An environment overrides these, and a request overrides both — each request's Settings tab shows the value in force and where it came from.
        </p>
        <RequestDefaultsEditor scope="app" value={requestDefaults} onChange={state.setRequestDefaults} />
      </section>
    </>
  );
}

function CustomProxy({ state, text }: { state: SettingsDialogState; text: (key: keyof ProxySettings) => (value: string) => void }) {
  const { proxy } = state.fields;
  const chosen = state.borrowable.find((b) => b.id === proxy.credential_id);
  const fields = chosen ? chosen.fields : ['password'];
  return (
    <>
      <TextRow label="Proxy URL" value={proxy.url} placeholder="http://proxy.example.com:3128" onChange={text('url')} />
      <TextRow label="Bypass" value={proxy.bypass} placeholder="localhost, *.internal" onChange={text('bypass')} />
      <TextRow label="Username" value={proxy.username} placeholder="optional" onChange={text('username')} />
      <div className="set-row">
        <span className="set-label">Password</span>
        <select aria-label="Password" value={proxy.credential_id ?? ''} onChange={(e) => state.setProxy((p) => with_proxy_credential(p, e.target.value))}>
          <option value="">None</option>
          {state.borrowable.map((b) => (
            <option key={b.id} value={b.id}>
              {b.name} · {b.vault_name}
            </option>
          ))}
        </select>
        {proxy.credential_id !== null && (
          <select aria-label="Field" value={proxy.field ?? ''} onChange={(e) => state.setProxy((p) => ({ ...p, field: e.target.value }))}>
            {fields.map((f) => (
              <option key={f} value={f}>
                {f}
              </option>
            ))}
          </select>
        )}
      </div>
      <p className="set-note">The proxy password is borrowed from your vault for each send and dropped afterwards — it is never stored in this app's settings.</p>
    </>
  );
}
