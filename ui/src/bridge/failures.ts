// Classification of the failure texts that commands answer with. Markers are
// found anywhere in the text, never by position.

export const DEFAULT_SESSION_MESSAGE = 'your Plorvex session is no longer valid';

/** The text form of any failure value; a value that cannot be turned into text gives "". */
export function failure_text(e: unknown): string {
  try {
    return String(e);
  } catch {
    return '';
  }
}

/** Removes a leading "Error:" and the white space after it (how a thrown error reads as text). */
export function strip_error_prefix(text: string): string {
  return text.replace(/^Error:\s*/, '');
}

/** The text shown to the user for a failure value. */
export function display_failure(e: unknown): string {
  return strip_error_prefix(failure_text(e));
}

export function is_session_expired(e: unknown): boolean {
  return failure_text(e).includes('session_expired');
}

export function is_step_up_required(e: unknown): boolean {
  return failure_text(e).includes('step_up_required:');
}

export function is_not_refs_only(e: unknown): boolean {
  return failure_text(e).includes('not_refs_only');
}

/** The one-line message after the leftmost "session_expired:", or the default text. */
export function session_expired_message(e: unknown): string {
  const text = failure_text(e);
  const marker = 'session_expired:';
  const at = text.indexOf(marker);
  if (at < 0) return DEFAULT_SESSION_MESSAGE;
  const rest = text.slice(at + marker.length).replace(/^\s+/, '');
  if (rest === '' || /[\r\n]/.test(rest)) return DEFAULT_SESSION_MESSAGE;
  const message = strip_error_prefix(rest).trim();
  return message === '' ? DEFAULT_SESSION_MESSAGE : message;
}

/** The trimmed text after the first "factor_unapproved:", or null when the marker is absent. */
export function factor_unapproved_hint(e: unknown): string | null {
  const text = failure_text(e);
  const marker = 'factor_unapproved:';
  const at = text.indexOf(marker);
  if (at < 0) return null;
  return text.slice(at + marker.length).trim();
}
