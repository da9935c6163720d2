// The workspace's webhook record (the document's `webhooks`) and the rules of
// its dialog and of the local listener it starts.
import type { WebhookTrigger } from '../bridge';
import { new_id } from '../workspace/ids';
import type { StoreDoc } from '../workspace/document';
import { own_member } from '../request/json_values';

export interface InboundTrigger {
  id: string;
  path: string;
  /** The collection to run; "" until one is chosen. */
  collection_id: string;
}

export interface OutboundHook {
  id: string;
  url: string;
}

export interface WebhookConfig {
  /** The listener's port; 0 or absent means DEFAULT_LISTENER_PORT. */
  port?: number;
  inbound: InboundTrigger[];
  outbound: OutboundHook[];
}

export const DEFAULT_LISTENER_PORT = 4700;

export const default_webhooks = (): WebhookConfig => ({ port: DEFAULT_LISTENER_PORT, inbound: [], outbound: [] });

// A trigger is a POST to its path; the receiver ignores the query and refuses
// what a web page sends, which the label's tooltip says.
export const INBOUND_HEADING = 'Inbound — a POST runs a collection';
export const INBOUND_METHOD = 'POST';
export const INBOUND_METHOD_TIP = 'POST to this path; the query is ignored; requests sent by a web page are refused';

const text_of = (v: unknown) => (typeof v === 'string' ? v : '');

/** The document's webhook record in its own shape, or null when the document has none. */
export function read_webhooks(doc: StoreDoc): WebhookConfig | null {
  const raw = doc.webhooks;
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return null;
  const port = own_member(raw, 'port');
  const list = (key: string) => {
    const v = own_member(raw, key);
    return Array.isArray(v) ? v.filter((e) => typeof e === 'object' && e !== null && !Array.isArray(e)) : [];
  };
  return {
    port: typeof port === 'number' && Number.isFinite(port) ? port : 0,
    inbound: list('inbound').map((e) => ({ id: text_of(own_member(e, 'id')), path: text_of(own_member(e, 'path')), collection_id: text_of(own_member(e, 'collection_id')) })),
    outbound: list('outbound').map((e) => ({ id: text_of(own_member(e, 'id')), url: text_of(own_member(e, 'url')) })),
  };
}

export function with_webhooks(doc: StoreDoc, config: WebhookConfig): StoreDoc {
  return { ...doc, webhooks: config };
}

/** A port typed into a field: a whole number that can be a port, else 0 (the system then picks one). */
export function port_from_input(text: string): number {
  const n = Number(text.trim());
  return Number.isInteger(n) && n >= 0 && n <= 65535 ? n : 0;
}

export const listener_port = (config: WebhookConfig) => config.port || DEFAULT_LISTENER_PORT;

/** The triggers the listener serves: those with both a path and a collection. */
export function listener_triggers(config: WebhookConfig): WebhookTrigger[] {
  return config.inbound.filter((t) => t.path !== '' && t.collection_id !== '').map((t) => ({ path: t.path, id: t.id }));
}

const PORT_IN_USE = /address already in use|already in use|\bbind\b|os error 48/i;

/** The console's message for a listener that did not start. */
export function listener_failure(port: number, text: string): string {
  return PORT_IN_USE.test(text)
    ? `Webhook listener couldn't start — port ${port} is already in use (another window of this app may be open).`
    : `Webhook listener couldn't start: ${text}`;
}

/** "/hook", then "/hook-2", "/hook-3", …: the first no trigger uses yet. */
export function next_hook_path(inbound: InboundTrigger[]): string {
  const used = new Set(inbound.map((t) => t.path));
  if (!used.has('/hook')) return '/hook';
  let n = 2;
  while (used.has(`/hook-${n}`)) n += 1;
  return `/hook-${n}`;
}

export function add_inbound(config: WebhookConfig, first_collection_id: string): WebhookConfig {
  const trigger = { id: new_id(), path: next_hook_path(config.inbound), collection_id: first_collection_id };
  return { ...config, inbound: [...config.inbound, trigger] };
}

/** A new empty outbound hook, unless one with a blank URL is already waiting. */
export function add_outbound(config: WebhookConfig): WebhookConfig {
  if (config.outbound.some((h) => h.url.trim() === '')) return config;
  return { ...config, outbound: [...config.outbound, { id: new_id(), url: '' }] };
}

/** A typed path; one that does not begin with "/" gets one in front. */
export function trigger_path(text: string): string {
  return text.startsWith('/') ? text : `/${text}`;
}

export function update_inbound(config: WebhookConfig, id: string, change: Partial<Omit<InboundTrigger, 'id'>>): WebhookConfig {
  return { ...config, inbound: config.inbound.map((t) => (t.id === id ? { ...t, ...change } : t)) };
}

export function update_outbound(config: WebhookConfig, id: string, url: string): WebhookConfig {
  return { ...config, outbound: config.outbound.map((h) => (h.id === id ? { ...h, url } : h)) };
}

export function remove_inbound(config: WebhookConfig, id: string): WebhookConfig {
  return { ...config, inbound: config.inbound.filter((t) => t.id !== id) };
}

export function remove_outbound(config: WebhookConfig, id: string): WebhookConfig {
  return { ...config, outbound: config.outbound.filter((h) => h.id !== id) };
}

/** The number of inbound triggers plus outbound hooks. */
export function hook_count(config: WebhookConfig | null): number {
  return config ? config.inbound.length + config.outbound.length : 0;
}
