// Settings › AI provider: the model server the copilots use, its credential and model.
import type { AiSettings } from '../bridge';
import { TextRow } from './TextRow';
import { DEFAULT_AI_BASE_URL, model_note, secret_placeholder, with_default_provider, with_other_provider } from './settings_rules';
import type { SettingsDialogState } from './use_settings_dialog';

function Choice<T extends string>({ label, value, options, onPick }: { label: string; value: string; options: [T, string][]; onPick: (v: T) => void }) {
  return (
    <div className="set-row">
      <span className="set-label">{label}</span>
      <div className="seg">
        {options.map(([v, text]) => (
          <button key={v} type="button" className={v === value ? 'on' : ''} onClick={() => onPick(v)}>
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}

export function AiProviderTab({ state }: { state: SettingsDialogState }) {
  const { ai, secretStored } = state.fields;
  const set = (patch: Partial<AiSettings>) => state.setAi((a) => ({ ...a, ...patch }));
  const custom = ai.provider === 'custom';
  return (
    <section className="set-section ai-provider">
      <h3>AI provider</h3>
      <div className="set-row">
        <span className="set-label">Provider</span>
        <div className="seg">
          <button type="button" className={custom ? '' : 'on'} onClick={() => state.setAi(with_default_provider)}>
            Default (on-LAN)
          </button>
          <button type="button" className={custom ? 'on' : ''} onClick={() => state.setAi(with_other_provider)}>
            Other
          </button>
        </div>
      </div>
      {!custom && (
        <>
          <TextRow label="Ollama URL" value={ai.base_url} placeholder={DEFAULT_AI_BASE_URL} onChange={(v) => set({ base_url: v })} />
          <p className="set-note">Your local or self-hosted Ollama. Output stays on your network; nothing is sent to a cloud service.</p>
        </>
      )}
      {custom && (
        <>
          <Choice label="API shape" value={ai.kind} options={[['ollama', 'Ollama'], ['openai', 'OpenAI-compatible']]} onPick={(kind) => set({ kind })} />
          <TextRow label="Base URL" value={ai.base_url} placeholder="https://ai.example.com" onChange={(v) => set({ base_url: v })} />
          <Choice
            label="Auth"
            value={ai.auth_kind}
            options={[['none', 'None'], ['bearer', 'API key'], ['basic', 'User + pass']]}
            onPick={(auth_kind) => set({ auth_kind })}
          />
          {ai.auth_kind === 'basic' && <TextRow label="Username" value={ai.username} onChange={(v) => set({ username: v })} />}
          {(ai.auth_kind === 'bearer' || ai.auth_kind === 'basic') && (
            <TextRow
              label={ai.auth_kind === 'basic' ? 'Password' : 'API key'}
              type="password"
              value={state.secretText}
              placeholder={secret_placeholder(secretStored)}
              onChange={state.setSecretText}
            />
          )}
        </>
      )}
      <div className="set-row">
        <span className="set-label">Model</span>
        {state.models.length > 0 ? (
          <select aria-label="Model" value={ai.model ?? ''} onChange={(e) => set({ model: e.target.value })}>
            {state.models.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        ) : (
          <span className="set-note model-note">{model_note(ai.model)}</span>
        )}
        <button type="button" className="ghost connect" disabled={state.busy} onClick={() => void state.connect()}>
          {state.busy ? '…' : 'Connect & pull models'}
        </button>
      </div>
      {state.status && <div className={'settings-status ' + state.status.kind}>{state.status.text}</div>}
    </section>
  );
}
