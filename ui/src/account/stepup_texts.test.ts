import { describe, expect, it } from 'vitest';
import { stepup_event_text, stepup_failure_text, totp_outcome_text } from './stepup_texts';

describe('the step-up texts', () => {
  it('maps outcomes and browser results', () => {
    expect(totp_outcome_text('invalid_code', 'ignored')).toBe(
      'That code was not accepted. The same answer comes back when the account has no authenticator app.',
    );
    expect(totp_outcome_text('too_many_attempts', null)).toBe('Too many attempts. Wait a few minutes and try again.');
    expect(totp_outcome_text('too_many_attempts', 'Wait 5 minutes.')).toBe('Wait 5 minutes.');
    expect(totp_outcome_text('http_500', null)).toBe('Verification did not go through. Try again.');
    expect(stepup_event_text('stepup_session_changed')).toBe(
      'This app signed out or switched accounts while you were verifying, so the result was not used.',
    );
    expect(stepup_event_text('constructor')).toBe('That verification could not be completed on this device. Start it again.');
  });

  it('removes the error prefixes in order', () => {
    expect(stepup_failure_text('Error: http error:  This Plorvex server cannot verify this app in the browser yet.')).toBe(
      'This Plorvex server cannot verify this app in the browser yet.',
    );
    expect(stepup_failure_text('http error: Error: x')).toBe('Error: x');
  });
});
