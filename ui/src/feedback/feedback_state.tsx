// What the window tells the user about work: the console's log, the toasts,
// the one confirmation at a time and the error bar. Every area reaches it
// through useFeedback(); an area that only reports work takes the actions
// alone (useFeedbackActions()), which never change, so a console line or a
// toast draws only what shows them.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { KEPT, ended_message, ended_reason, keep_later, read_kept } from '../kept_state';
import { useRequiredContext } from '../required_context';
import { add_entry, is_log_list, lighter_log, make_log_entry, with_shown_bodies, type LogEntry, type LogExtras, type LogKind } from './console_model';
import type { ConfirmRequest } from './ConfirmDialog';
import { push_toast, type Toast } from './toasts_model';

export type AddLog = (kind: LogKind, tag: string, message: string, extras?: LogExtras) => void;
export type ShowToast = (message: string, undo?: () => void) => void;
export type AskConfirm = (message: string, options?: { title?: string; kind?: string; confirmLabel?: string }) => Promise<boolean>;

export interface Feedback {
  logs: LogEntry[];
  addLog: AddLog;
  clearLogs: () => void;
  toasts: Toast[];
  showToast: ShowToast;
  dismissToast: (id: string) => void;
  /** The confirmation on screen, if any; a new question answers the previous one "no". */
  confirm: ConfirmRequest | null;
  askConfirm: AskConfirm;
  /** The line in the error bar of the sign-in card and the work area. */
  errorBar: string | null;
  showError: (text: string) => void;
  clearError: () => void;
}

/** The operations of the feedback, without what it shows: the same functions for the app's whole life. */
export type FeedbackActions = Pick<Feedback, 'addLog' | 'clearLogs' | 'showToast' | 'dismissToast' | 'askConfirm' | 'showError' | 'clearError'>;

/** The console a page starts with: what the page before it kept, and why this one was loaded, if it was loaded again. */
export function first_log(search: string): LogEntry[] {
  const kept = read_kept(KEPT.log, is_log_list) ?? [];
  const reason = ended_reason(search);
  return reason === null ? kept : add_entry(kept, make_log_entry('error', 'WINDOW', ended_message(reason)));
}

export function useFeedbackState(): Feedback {
  const [logs, setLogs] = useState<LogEntry[]>(() => first_log(typeof location === 'undefined' ? '' : location.search));
  useEffect(() => keep_later(KEPT.log, () => with_shown_bodies(logs), lighter_log), [logs]);
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [errorBar, setErrorBar] = useState<string | null>(null);

  const addLog: AddLog = useCallback((kind, tag, message, extras) => {
    setLogs((list) => add_entry(list, make_log_entry(kind, tag, message, extras)));
  }, []);
  const clearLogs = useCallback(() => setLogs([]), []);

  const showToast: ShowToast = useCallback((message, undo) => setToasts((list) => push_toast(list, message, undo)), []);
  const dismissToast = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);

  const pendingConfirm = useRef<ConfirmRequest | null>(null);
  const askConfirm: AskConfirm = useCallback((message, options = {}) => {
    pendingConfirm.current?.resolve(false);
    return new Promise<boolean>((resolve) => {
      const danger = options.kind === 'warning';
      const request: ConfirmRequest = {
        message,
        title: options.title ?? 'Confirm',
        danger,
        confirmLabel: options.confirmLabel ?? (danger ? 'Delete' : 'OK'),
        resolve: (answer) => {
          if (pendingConfirm.current !== request) return;
          pendingConfirm.current = null;
          setConfirm(null);
          resolve(answer);
        },
      };
      pendingConfirm.current = request;
      setConfirm(request);
    });
  }, []);

  const showError = useCallback((text: string) => setErrorBar(text), []);
  const clearError = useCallback(() => setErrorBar(null), []);

  return useMemo(
    () => ({ logs, addLog, clearLogs, toasts, showToast, dismissToast, confirm, askConfirm, errorBar, showError, clearError }),
    [logs, addLog, clearLogs, toasts, showToast, dismissToast, confirm, askConfirm, errorBar, showError, clearError],
  );
}

export const FeedbackContext = createContext<Feedback | null>(null);
const FeedbackActionsContext = createContext<FeedbackActions | null>(null);
const ErrorBarContext = createContext<string | null>(null);

/** Provides the feedback whole, its actions alone and the error bar's line alone. */
export function FeedbackProvider({ value, children }: { value: Feedback; children: ReactNode }) {
  const { addLog, clearLogs, showToast, dismissToast, askConfirm, showError, clearError } = value;
  const actions = useMemo(
    () => ({ addLog, clearLogs, showToast, dismissToast, askConfirm, showError, clearError }),
    [addLog, clearLogs, showToast, dismissToast, askConfirm, showError, clearError],
  );
  return (
    <FeedbackContext.Provider value={value}>
      <FeedbackActionsContext.Provider value={actions}>
        <ErrorBarContext.Provider value={value.errorBar}>{children}</ErrorBarContext.Provider>
      </FeedbackActionsContext.Provider>
    </FeedbackContext.Provider>
  );
}

export function useFeedback(): Feedback {
  return useRequiredContext(FeedbackContext, 'useFeedback');
}

export function useFeedbackActions(): FeedbackActions {
  return useRequiredContext(FeedbackActionsContext, 'useFeedbackActions');
}

/** The error bar's line; drawn again only when it changes. */
export function useErrorBar(): string | null {
  useRequiredContext(FeedbackActionsContext, 'useErrorBar');
  return useContext(ErrorBarContext);
}
