import { new_id } from '../workspace/ids';

export interface Toast {
  id: string;
  message: string;
  undo?: () => void;
}

export const TOASTS_SHOWN = 4;

/** The three newest existing toasts and the new one. */
export function push_toast(list: Toast[], message: string, undo?: () => void): Toast[] {
  return [...list.slice(-(TOASTS_SHOWN - 1)), { id: new_id(), message, undo }];
}

export function toast_lifetime(t: Toast): number {
  return t.undo ? 7000 : 4000;
}
