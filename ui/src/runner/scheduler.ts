// The schedule tick: every 30 s, when no run is going, the first due
// schedule runs its collection and records when it ended and how.
import type { AddLog } from '../feedback/feedback_state';
import type { Collection, StoreDoc } from '../workspace/document';
import { now_iso } from '../workspace/ids';
import type { RunReport } from './run_engine';
import { scheduled_status, type ScheduleStatus } from './run_orchestration';
import { schedules_of, update_schedule } from './document_ops';
import { due_schedules, SCHEDULE_TICK_MS } from './schedule_clock';

export interface TickDeps {
  current: () => StoreDoc;
  commit: (fn: (doc: StoreDoc) => StoreDoc) => unknown;
  /** True while any run is going. */
  busy: () => boolean;
  run: (collection: Collection) => Promise<RunReport | null>;
  addLog: AddLog;
  now?: () => number;
}

function record(deps: TickDeps, id: string, status: ScheduleStatus) {
  deps.commit((d) => update_schedule(d, id, { last_run: now_iso(), last_status: status }));
}

/** One tick; the in-progress mark is the caller's, handed in and out through `mark`. */
export async function schedule_tick(deps: TickDeps, mark: { inProgress: boolean }): Promise<void> {
  if (mark.inProgress || deps.busy()) return;
  const doc = deps.current();
  const [due] = due_schedules(schedules_of(doc), (deps.now ?? Date.now)());
  if (due === undefined) return;
  const collection = doc.collections.find((c) => c.id === due.collection_id);
  if (collection === undefined) {
    record(deps, due.id, 'failed');
    return;
  }
  mark.inProgress = true;
  deps.addLog('request', 'SCHED', `scheduled run · ${collection.name}`);
  let status: ScheduleStatus = 'failed';
  try {
    status = scheduled_status(await deps.run(collection));
  } finally {
    mark.inProgress = false;
    record(deps, due.id, status);
  }
}

/** Starts the tick; answers the function that ends it. */
export function start_schedule_tick(deps: TickDeps): () => void {
  const mark = { inProgress: false };
  const timer = setInterval(() => void schedule_tick(deps, mark).catch(() => {}), SCHEDULE_TICK_MS);
  return () => clearInterval(timer);
}
