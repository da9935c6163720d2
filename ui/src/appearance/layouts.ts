// Layouts, the split and the seams: preferences of this machine only.
import { KEYS, clamp, read_clamped, read_pref, read_ranged, write_pref } from '../storage';

export interface Layout {
  id: string;
  name: string;
  tagline: string;
  blurb: string;
}

export const LAYOUTS: Layout[] = [
  { id: 'classic', name: 'Classic', tagline: 'Balanced workbench', blurb: 'The familiar rail + request-over-response layout.' },
  {
    id: 'ledger',
    name: 'Ledger',
    tagline: 'Audited instrument',
    blurb: 'A request-lifecycle spine and an audit ledger — custody made visible.',
  },
  {
    id: 'console',
    name: 'Console',
    tagline: 'Terminal-native',
    blurb: 'Monospace, a command-line request bar, and an editor status bar.',
  },
];

export type Split = 'stacked' | 'side';

export const SEAM = { min: 320, max: 1100, fallback: 560 };
export const WS_SEAM = { min: 320, max: 1100, fallback: 380 };
export const RAIL = { min: 220, max: 520, fallback: 290 };
export const CONSOLE_HEIGHT = { min: 90, max: 520, fallback: 190 };
export const RESPONSE_HEIGHT = { min: 140, max: 640, start: 320 };
/**
 * What the request keeps above the response drawer, its gap included: its bar, its tabs and two
 * rows of its panel (a body's type row and the row under it, the GraphQL query's "Introspect schema").
 */
export const REQUEST_FLOOR = 192;
/** The request's floor where the two-up split stacks the panes in equal shares (a narrow window). */
export const SHARED_REQUEST_FLOOR = 156;

export function find_layout(id: unknown): Layout {
  return LAYOUTS.find((l) => l.id === id) ?? LAYOUTS[0];
}

export function read_layout(): string {
  const stored = read_pref(KEYS.layout);
  return LAYOUTS.some((l) => l.id === stored) ? (stored as string) : LAYOUTS[0].id;
}

export function store_layout(id: string): void {
  write_pref(KEYS.layout, id);
}

export function default_split(layout_id: string): Split {
  return layout_id === 'console' ? 'side' : 'stacked';
}

export function read_split(layout_id: string): Split {
  const stored = read_pref(KEYS.split);
  return stored === 'stacked' || stored === 'side' ? stored : default_split(layout_id);
}

export function store_split(mode: Split): void {
  write_pref(KEYS.split, mode);
}

export function read_seam(): number {
  return read_clamped(KEYS.seam, SEAM.min, SEAM.max, SEAM.fallback);
}

export function store_seam(px: number): void {
  write_pref(KEYS.seam, String(Math.round(px)));
}

export function read_ws_seam(): number {
  return read_clamped(KEYS.wsSeam, WS_SEAM.min, WS_SEAM.max, WS_SEAM.fallback);
}

export function read_rail_width(): number {
  return read_ranged(KEYS.railw, RAIL.min, RAIL.max, RAIL.fallback);
}

export function store_rail_width(px: number): void {
  write_pref(KEYS.railw, String(Math.round(px)));
}

/** The sidebar width while dragging: the pointer's x position, clamped. */
export function rail_width_at(pointer_x: number): number {
  return clamp(pointer_x, RAIL.min, RAIL.max);
}

export function read_console_height(): number {
  return read_ranged(KEYS.consoleH, CONSOLE_HEIGHT.min, CONSOLE_HEIGHT.max, CONSOLE_HEIGHT.fallback);
}

export function store_console_height(px: number): void {
  write_pref(KEYS.consoleH, String(Math.round(px)));
}

/** The arrow-key step of every resizer: 24 px, 96 with Shift. */
export function key_step(shift: boolean): number {
  return shift ? 96 : 24;
}

/** A vertical resizer's height after a drag: dragging up (negative travel) makes it taller. */
export function dragged_height(start: number, travel_y: number, min: number, max: number): number {
  return clamp(start - travel_y, min, max);
}

/** A vertical resizer's height after an arrow key; Up makes it taller. Null for other keys. */
export function keyed_height(current: number, key: string, shift: boolean, min: number, max: number): number | null {
  if (key === 'ArrowUp') return clamp(current + key_step(shift), min, max);
  if (key === 'ArrowDown') return clamp(current - key_step(shift), min, max);
  return null;
}

/** The request pane's width after a drag of the seam. */
export function dragged_seam(start: number, travel_x: number): number {
  return clamp(start + travel_x, SEAM.min, SEAM.max);
}

/** The seam after an arrow key; Right widens the request pane. Null for other keys. */
export function keyed_seam(current: number, key: string, shift: boolean): number | null {
  if (key === 'ArrowRight') return clamp(current + key_step(shift), SEAM.min, SEAM.max);
  if (key === 'ArrowLeft') return clamp(current - key_step(shift), SEAM.min, SEAM.max);
  return null;
}

export const SPINE_STAGES = ['build', 'borrow', 'dispatch', 'audit'] as const;
export type Stage = 'idle' | (typeof SPINE_STAGES)[number];

/** The spine's fill height for a stage. */
export function spine_fill(stage: string): string {
  switch (stage) {
    case 'build':
      return '14%';
    case 'borrow':
      return '39%';
    case 'dispatch':
      return '64%';
    case 'audit':
      return '100%';
    default:
      return '0%';
  }
}

/** The stage the spine shows: dispatch for the whole of a collection run. */
export function shown_stage(stage: Stage, running: boolean): Stage {
  return running ? 'dispatch' : stage;
}
