// The command client: every command call of the page passes through
// call_command, which tells the session about expired sessions and required
// step-up before the caller sees the failure. The typed function of each
// command lives in commands/, one file per native subsystem.
import { is_session_expired, is_step_up_required, session_expired_message } from './failures';
import { native_invoke, type ArgsText } from './native';

type SessionListener = (message: string) => void;
type StepUpListener = () => void;

const session_listeners = new Set<SessionListener>();
const step_up_listeners = new Set<StepUpListener>();

export function on_session_expired(listener: SessionListener): () => void {
  session_listeners.add(listener);
  return () => {
    session_listeners.delete(listener);
  };
}

export function on_step_up_required(listener: StepUpListener): () => void {
  step_up_listeners.add(listener);
  return () => {
    step_up_listeners.delete(listener);
  };
}

function notify<A extends unknown[]>(listeners: Set<(...a: A) => void>, ...args: A): void {
  for (const listener of Array.from(listeners)) {
    try {
      listener(...args);
    } catch {
      // A listener's own fault must not stop the others or replace the failure.
    }
  }
}

/** Tells the listeners what a failure means; the failure itself is left to the caller. */
export function classify_failure(e: unknown): void {
  if (is_session_expired(e)) notify(session_listeners, session_expired_message(e));
  else if (is_step_up_required(e)) notify(step_up_listeners);
}

export async function call_command<T = unknown>(name: string, args: Record<string, unknown> | ArgsText = {}): Promise<T> {
  try {
    return (await native_invoke(name, args)) as T;
  } catch (e) {
    classify_failure(e);
    throw e;
  }
}
