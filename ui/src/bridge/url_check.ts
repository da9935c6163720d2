export type UrlCheck = { ok: true; href: string } | { ok: false; error: string };

function origin_text(u: URL): string {
  return `${u.protocol}//${u.host}`;
}

// The page's rule for addresses it may hand to the system browser.
export function check_external_url(address: unknown, expected_origin: string | null): UrlCheck {
  if (typeof address !== 'string') return { ok: false, error: 'The address to open was not text.' };
  let url: URL;
  let expected: URL | null = null;
  try {
    url = new URL(address);
    if (expected_origin !== null) expected = new URL(expected_origin);
  } catch {
    return { ok: false, error: 'The address to open is not a valid URL.' };
  }
  if (url.protocol !== 'https:') return { ok: false, error: 'Only https addresses are opened.' };
  if (url.username !== '' || url.password !== '') {
    return { ok: false, error: 'An address carrying a user name is not opened.' };
  }
  if (expected !== null && url.origin !== expected.origin) {
    return { ok: false, error: `Only addresses on ${origin_text(expected)} are opened here.` };
  }
  return { ok: true, href: url.href };
}
