import { describe, expect, it } from 'vitest';
import {
  account_link,
  by_invitation,
  factor_text,
  normalise_signup_mode,
  provider_label,
  sso_email_error,
  sso_message,
  validate_code,
  validate_password_step,
} from './signin_rules';

describe('the password step checks', () => {
  const cases: [string, string, { email?: string; password?: string }][] = [
    ['', '', { email: 'Enter your email.', password: 'Enter your password.' }],
    ['   ', 'pw', { email: 'Enter your email.' }],
    ['ada', 'pw', { email: "That doesn't look like a valid email." }],
    ['ada@example', 'pw', { email: "That doesn't look like a valid email." }],
    ['ada lovelace@example.com', 'pw', { email: "That doesn't look like a valid email." }],
    ['a@b@example.com', 'pw', { email: "That doesn't look like a valid email." }],
    ['  ada@example.com  ', ' ', {}],
    ['ada@example.com', '', { password: 'Enter your password.' }],
  ];
  it.each(cases)('%j / %j', (email, password, errors) => {
    expect(validate_password_step(email, password)).toEqual(errors);
  });

  it('asks for a code that is not blank', () => {
    expect(validate_code('  ')).toEqual({ code: 'Enter your 6-digit code or a backup code.' });
    expect(validate_code(' 123456')).toEqual({});
  });

  it('needs a work e-mail before single sign-on', () => {
    const text = 'Enter your work email so we can find your identity provider.';
    expect(sso_email_error('')).toBe(text);
    expect(sso_email_error('ada')).toBe(text);
    expect(sso_email_error(' ada@corp.example ')).toBeNull();
  });
});

describe('the factor text', () => {
  const advice = 'If you added this method yourself, approve it under Two-factor authentication in Plorvex once you are signed in.';
  const cases: [string, string][] = [
    ['passkey not approved yet', `Passkey not approved yet. ${advice}`],
    ['Approve it first!', `Approve it first! ${advice}`],
    ['Is it yours?', `Is it yours? ${advice}`],
    ['done.', `Done. ${advice}`],
    [
      '   ',
      `This sign-in method has not been approved, so it cannot finish a password sign-in. Use a recovery code, or sign in with your identity provider. ${advice}`,
    ],
  ];
  it.each(cases)('%j', (hint, text) => expect(factor_text(hint)).toBe(text));
});

describe('the single sign-on messages', () => {
  const cases: [unknown, string][] = [
    ['email_unverified', 'Your provider did not confirm this email address, so no account was created. Sign up with your email instead, or use a provider that confirms it.'],
    ['account_email_unverified', "Your organization's sign-in cannot link to this account until its email address is verified. Sign in another way, then verify your email in account settings."],
    ['email_domain_unverified', 'Your organization has not verified your email domain yet. Ask an admin to verify it, or sign in another way.'],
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
    [undefined, 'Single sign-on failed (sso_failed).'],
    [null, 'Single sign-on failed (sso_failed).'],
    ['constructor', 'Single sign-on failed (constructor).'],
    ['toString', 'Single sign-on failed (toString).'],
    ['__proto__', 'Single sign-on failed (__proto__).'],
    ['EMAIL_UNVERIFIED', 'Single sign-on failed (EMAIL_UNVERIFIED).'],
  ];
  it.each(cases)('%j', (code, text) => expect(sso_message(code)).toBe(text));

  it('labels providers by display name, slug, or a plain fallback', () => {
    expect(provider_label({ display_name: 'Okta', slug: 'okta' })).toBe('Okta');
    expect(provider_label({ display_name: null, slug: 'acme-saml' })).toBe('acme-saml');
    expect(provider_label({ display_name: '', slug: null })).toBe('Single sign-on');
  });
});

describe('the account links', () => {
  const cases: [unknown, string | null, boolean][] = [
    ['allowlist', 'invitation', true],
    ['closed', null, true],
    ['open', 'create', false],
    [null, 'create', false],
    ['Open', 'create', false],
  ];
  it.each(cases)('signup mode %j', (mode, link, invitation) => {
    const m = normalise_signup_mode(mode);
    expect(account_link(m)).toBe(link);
    expect(by_invitation(m)).toBe(invitation);
  });
});
