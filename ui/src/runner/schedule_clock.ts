// Schedules: the record and the rule that says when one is due.

export interface Schedule {
  id: string;
  collection_id: string;
  every_minutes: number;
  enabled: boolean;
  last_run: string | null;
  last_status: 'passed' | 'failed' | null;
}

export const SCHEDULE_TICK_MS = 30_000;

export function is_due(schedule: Schedule, now_ms: number): boolean {
  if (!schedule.enabled || !(schedule.every_minutes > 0)) return false;
  if (schedule.last_run === null || schedule.last_run === undefined || schedule.last_run === '') return true;
  const last = Date.parse(schedule.last_run);
  if (Number.isNaN(last)) return true;
  return now_ms - last >= schedule.every_minutes * 60_000;
}

export function due_schedules(schedules: readonly Schedule[], now_ms: number): Schedule[] {
  return schedules.filter((s) => is_due(s, now_ms));
}

/** What the minutes field stores: the larger of 1 and its number; anything else, 0 included, 1. */
export function minutes_input(text: string): number {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n > 1 ? n : 1;
}
