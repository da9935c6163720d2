// How the tool panels write counts, durations and times (sizes: the response pane's `size_text`).
import { user_locale } from '../workspace/tree';

/** "1 route", "2 routes". */
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** "850 ms", "42s", "1m 01s", "1h 00m". */
export function duration_text(ms: number): string {
  if (ms < 1000) return `${ms} ms`;
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ${two(s % 60)}s`;
  return `${Math.floor(m / 60)}h ${two(m % 60)}m`;
}

/** The local time of a moment as "HH:MM:SS.mmm". */
export function clock_ms(at: number): string {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, '0')}`;
}

/** A count in the locale's number format ("5,000" in English). */
export function count_text(n: number, locale: string = user_locale()): string {
  return n.toLocaleString(locale);
}
