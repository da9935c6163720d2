// The document's flows and schedules: each change builds a new document.
import type { StoreDoc } from '../workspace/document';
import { new_id } from '../workspace/ids';
import type { Flow } from './flows';
import type { Schedule } from './schedule_clock';

export function flows_of(doc: StoreDoc): Flow[] {
  return Array.isArray(doc.flows) ? (doc.flows as Flow[]) : [];
}

export function schedules_of(doc: StoreDoc): Schedule[] {
  return Array.isArray(doc.schedules) ? (doc.schedules as Schedule[]) : [];
}

export function new_flow(doc: StoreDoc): { doc: StoreDoc; flow: Flow } {
  const flows = flows_of(doc);
  const flow: Flow = { id: new_id(), name: `Flow ${flows.length + 1}`, steps: [] };
  return { doc: { ...doc, flows: [...flows, flow] }, flow };
}

export function save_flow(doc: StoreDoc, flow: Flow): StoreDoc {
  return { ...doc, flows: flows_of(doc).map((f) => (f.id === flow.id ? flow : f)) };
}

export function delete_flow(doc: StoreDoc, id: string): StoreDoc {
  return { ...doc, flows: flows_of(doc).filter((f) => f.id !== id) };
}

export function add_schedule(doc: StoreDoc, collection_id: string, every_minutes: number): StoreDoc {
  const schedule: Schedule = { id: new_id(), collection_id, every_minutes, enabled: true, last_run: null, last_status: null };
  return { ...doc, schedules: [...schedules_of(doc), schedule] };
}

export function update_schedule(doc: StoreDoc, id: string, changes: Partial<Schedule>): StoreDoc {
  if (!Array.isArray(doc.schedules)) return doc;
  return { ...doc, schedules: schedules_of(doc).map((s) => (s.id === id ? { ...s, ...changes } : s)) };
}

export function remove_schedule(doc: StoreDoc, id: string): StoreDoc {
  return { ...doc, schedules: schedules_of(doc).filter((s) => s.id !== id) };
}
