// The step-up dialog's texts for outcomes and failures.

export function stepup_event_text(code: unknown): string {
  if (code === 'stepup_session_changed') {
    return 'This app signed out or switched accounts while you were verifying, so the result was not used.';
  }
  return 'That verification could not be completed on this device. Start it again.';
}

export function totp_outcome_text(status: string, hint: string | null | undefined): string {
  if (status === 'invalid_code') {
    return 'That code was not accepted. The same answer comes back when the account has no authenticator app.';
  }
  if (status === 'too_many_attempts') return hint || 'Too many attempts. Wait a few minutes and try again.';
  return hint || 'Verification did not go through. Try again.';
}

/** A failure text without its leading "Error:" and then "http error:" (and the blanks after each). */
export function stepup_failure_text(text: string): string {
  return text.replace(/^Error:\s*/, '').replace(/^http error:\s*/, '');
}

export const STEPUP_TIMEOUT_TEXT =
  'Verification did not finish in time. Nothing changed. Start it again when you are ready.';
