// The Basic credential header, shared by every road that sends a saved
// request's own user name and password: the base64 of "user:password", each
// character taken as one Latin-1 byte.

export const BEYOND_LATIN1 = 'basic credentials can only hold Latin-1 characters';

/** "Basic " and the encoded pair; a character beyond Latin-1 throws an Error with BEYOND_LATIN1. */
export function basic_header_value(username: string, password: string): string {
  const text = `${username}:${password}`;
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) > 0xff) throw new Error(BEYOND_LATIN1);
  }
  return 'Basic ' + btoa(text);
}
