// The local webhook listener while a user is signed in: started with the
// record's inbound triggers when the workspace has loaded, again whenever the
// number of triggers or the port changes and when asked; each trigger it
// reports is logged and runs its collection.
import { useCallback, useEffect } from 'react';
import { WEBHOOK_TRIGGER_EVENT, display_failure, listen_while, vaviz_webhook_start, type TriggerEvent } from '../bridge';
import { useFeedback } from '../feedback/feedback_state';
import type { Collection } from '../workspace/document';
import { useWorkspace } from '../workspace/workspace_state';
import { listener_failure, listener_port, listener_triggers, read_webhooks } from './webhooks';

/** Runs a collection that an inbound trigger asked for. */
export type RunCollection = (collection: Collection) => void;

export function useWebhookListener(runCollection: RunCollection | undefined): { restart: () => void } {
  const { doc, loaded, current } = useWorkspace();
  const { addLog } = useFeedback();

  const restart = useCallback(() => {
    const config = read_webhooks(current());
    if (!config) return;
    const port = listener_port(config);
    vaviz_webhook_start(port, listener_triggers(config)).catch((e) => addLog('error', 'WEBHOOK', listener_failure(port, display_failure(e)), { ok: false }));
  }, [current, addLog]);

  const config = read_webhooks(doc);
  const inbound = config?.inbound.length ?? 0;
  const port = config ? listener_port(config) : 0;
  useEffect(() => {
    if (loaded && inbound > 0) restart();
  }, [loaded, inbound, port, restart]);

  useEffect(
    () =>
      listen_while<TriggerEvent>(WEBHOOK_TRIGGER_EVENT, ({ payload }) => {
        const now = current();
        const trigger = read_webhooks(now)?.inbound.find((t) => t.id === payload.id);
        const collection = trigger && now.collections.find((c) => c.id === trigger.collection_id);
        if (!collection) return;
        addLog('request', 'WEBHOOK', `inbound trigger → ${collection.name}`);
        runCollection?.(collection);
      }),
    [current, addLog, runCollection],
  );

  return { restart };
}
