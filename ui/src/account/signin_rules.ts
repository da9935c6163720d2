// What the sign-in form checks and says, kept apart from drawing.

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface FieldErrors {
  email?: string;
  password?: string;
  code?: string;
}

/** The password step's checks, in order; an empty result means the form may be sent. */
export function validate_password_step(email: string, password: string): FieldErrors {
  const errors: FieldErrors = {};
  const trimmed = email.trim();
  if (trimmed === '') errors.email = 'Enter your email.';
  else if (!EMAIL_PATTERN.test(trimmed)) errors.email = "That doesn't look like a valid email.";
  if (password === '') errors.password = 'Enter your password.';
  return errors;
}

export function validate_code(code: string): FieldErrors {
  return code.trim() === '' ? { code: 'Enter your 6-digit code or a backup code.' } : {};
}

/** The e-mail check before single sign-on discovery: null when it may go ahead. */
export function sso_email_error(email: string): string | null {
  const trimmed = email.trim();
  return trimmed === '' || !EMAIL_PATTERN.test(trimmed) ? 'Enter your work email so we can find your identity provider.' : null;
}

const APPROVAL_ADVICE =
  'If you added this method yourself, approve it under Two-factor authentication in Plorvex once you are signed in.';
const UNAPPROVED_DEFAULT =
  'This sign-in method has not been approved, so it cannot finish a password sign-in. Use a recovery code, or sign in with your identity provider.';

/** The text for a refused sign-in whose second factor is not approved, from the marker's hint. */
export function factor_text(hint: string): string {
  const h = hint.trim();
  let lead = UNAPPROVED_DEFAULT;
  if (h !== '') {
    lead = h.charAt(0).toUpperCase() + h.slice(1);
    if (!/[.!?]$/.test(lead)) lead += '.';
  }
  return `${lead} ${APPROVAL_ADVICE}`;
}

const SSO_MESSAGES = new Map<string, string>([
  [
    'email_unverified',
    'Your provider did not confirm this email address, so no account was created. Sign up with your email instead, or use a provider that confirms it.',
  ],
  [
    'account_email_unverified',
    "Your organization's sign-in cannot link to this account until its email address is verified. Sign in another way, then verify your email in account settings.",
  ],
  [
    'email_domain_unverified',
    'Your organization has not verified your email domain yet. Ask an admin to verify it, or sign in another way.',
  ],
  ['identity_left_org', 'This account is no longer part of that organization. Sign in another way.'],
  ['sso_not_entitled', "Single sign-on is not enabled for your organization's plan."],
  ['social_login_disabled', 'Your organization requires its own identity provider — use the company SSO option.'],
  ['social_login_required', "This account must sign in through your organization's identity provider."],
  ['no_email_claim', 'Your identity provider did not share an email address. Contact your administrator.'],
  ['email_belongs_to_other_org', 'That email is already attached to a different organization.'],
  ['email_exists_unverified', 'An unverified account already exists for that email. Verify it first.'],
  ['unknown_native_client', 'This build is not registered with the server for single sign-on. Update the app.'],
  ['sso_exchange_failed', 'Single sign-on could not be completed on this device. Please try again.'],
  ['sso_session_failed', 'Single sign-on succeeded but the session could not be stored. Please try again.'],
]);

/** The message for an `sso-result` code; a missing code counts as "sso_failed". */
export function sso_message(code: unknown): string {
  const c = typeof code === 'string' && code !== '' ? code : 'sso_failed';
  return SSO_MESSAGES.get(c) ?? `Single sign-on failed (${c}).`;
}

export function provider_label(p: { display_name?: string | null; slug?: string | null }): string {
  return p.display_name || p.slug || 'Single sign-on';
}

export type AccountLink = 'invitation' | 'create' | null;

export function normalise_signup_mode(mode: unknown): string | null {
  return mode === 'open' || mode === 'allowlist' || mode === 'closed' ? mode : null;
}

export function account_link(mode: string | null): AccountLink {
  if (mode === 'allowlist') return 'invitation';
  if (mode === 'closed') return null;
  return 'create';
}

export function by_invitation(mode: string | null): boolean {
  return mode === 'allowlist' || mode === 'closed';
}

/** An address without its "http://" or "https://" prefix. */
export function without_scheme(base: string): string {
  return base.replace(/^https?:\/\//, '');
}
