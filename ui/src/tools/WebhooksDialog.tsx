// The webhooks dialog: the workspace's inbound triggers (a request to a path
// of the local listener runs a collection) and outbound URLs (each gets a run
// report after every run). Every edit hands the whole new record up at once.
import { useEffect, useState } from 'react';
import { vaviz_webhook_status, vaviz_webhook_stop, type WebhookStatus } from '../bridge';
import { Dialog } from '../widgets/Dialog';
import type { Collection } from '../workspace/document';
import { plural } from './formats';
import {
  INBOUND_HEADING,
  INBOUND_METHOD,
  INBOUND_METHOD_TIP,
  add_inbound,
  add_outbound,
  port_from_input,
  remove_inbound,
  remove_outbound,
  trigger_path,
  update_inbound,
  update_outbound,
  type WebhookConfig,
} from './webhooks';

interface Props {
  config: WebhookConfig;
  collections: Collection[];
  onChange: (config: WebhookConfig) => void;
  onRestart: () => void;
  onClose: () => void;
}

export function WebhooksDialog({ config, collections, onChange, onRestart, onClose }: Props) {
  const [status, setStatus] = useState<WebhookStatus | null>(null);
  useEffect(() => {
    vaviz_webhook_status().then(setStatus, () => {});
  }, []);

  const stop = () => vaviz_webhook_stop().then(setStatus, () => {});
  const nameOf = (id: string) => collections.find((c) => c.id === id)?.name ?? null;

  return (
    <Dialog className="webhooksdialog" label="Webhooks" title="Webhooks" onClose={onClose}>
      {status?.running && (
        <div className="toolstatus">
          <span className="dot" /> Listening on <span className="mono">http://127.0.0.1:{status.port}</span> · {plural(status.triggers, 'trigger')}{' '}
          <button type="button" className="linklike" onClick={() => void stop()}>
            Stop
          </button>
        </div>
      )}
      <div className="toolrow">
        listener port{' '}
        <input
          className="portfield"
          aria-label="Webhook listener port"
          inputMode="numeric"
          value={String(config.port ?? 0)}
          onChange={(e) => onChange({ ...config, port: port_from_input(e.target.value) })}
        />
        <button type="button" className="ghost hookrestart" onClick={onRestart}>
          Start / restart
        </button>
      </div>
      <div className="rlabel">{INBOUND_HEADING}</div>
      {config.inbound.map((t) => (
        <div key={t.id} className="hookrow inbound">
          <span className="m post" title={INBOUND_METHOD_TIP}>
            {INBOUND_METHOD}
          </span>
          <input
            className="mono hookpath"
            aria-label="Trigger path"
            placeholder="/deploy"
            value={t.path}
            onChange={(e) => onChange(update_inbound(config, t.id, { path: trigger_path(e.target.value) }))}
          />
          runs
          <select aria-label="Collection to run" value="" onChange={(e) => e.target.value && onChange(update_inbound(config, t.id, { collection_id: e.target.value }))}>
            <option value="">{nameOf(t.collection_id) ?? '(pick a collection)'}</option>
            {collections.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
          <button type="button" className="linklike" aria-label="Remove trigger" onClick={() => onChange(remove_inbound(config, t.id))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="linklike addinbound" onClick={() => onChange(add_inbound(config, collections[0]?.id ?? ''))}>
        + Add inbound trigger
      </button>
      <div className="rlabel">Outbound — POST a run report on completion</div>
      {config.outbound.map((h) => (
        <div key={h.id} className="hookrow outbound">
          <input
            className="mono hookurl"
            aria-label="Outbound URL"
            placeholder="https://hooks.example.com/run-report"
            value={h.url}
            onChange={(e) => onChange(update_outbound(config, h.id, e.target.value))}
          />
          <button type="button" className="linklike" aria-label="Remove outbound URL" onClick={() => onChange(remove_outbound(config, h.id))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="linklike addoutbound" onClick={() => onChange(add_outbound(config))}>
        + Add outbound URL
      </button>
      <p className="hint">Inbound/outbound run while the app is open (local listener, not a public endpoint).</p>
    </Dialog>
  );
}
