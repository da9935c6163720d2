import { describe, expect, it } from 'vitest';
import { NO_CURL_URL, NOT_CURL, curl_words, parse_curl } from './curl_import';
import { fixture } from './fixtures';

function parsed(text: string) {
  const r = parse_curl(text);
  if (!r.ok) throw new Error(r.error);
  return r;
}

describe('curl_words', () => {
  it.each([
    [`a 'b c' d`, ['a', 'b c', 'd']],
    [`-H"X: 1"'y'z`, ['-HX: 1yz']],
    [`'it\\'s'`, ['it\\s']],
    [`"unclosed to the end`, ['unclosed to the end']],
    [`  spaced   out  `, ['spaced', 'out']],
    [`''`, ['']],
  ])('%s', (text, words) => expect(curl_words(text)).toEqual(words));
});

describe('parse_curl', () => {
  it.each([
    ['the first word must be curl', 'curly https://x', NOT_CURL],
    ['not a command at all', 'wget https://x', NOT_CURL],
    ['a URL is needed', 'curl -X POST', NO_CURL_URL],
  ])('refuses: %s', (_, text, error) => expect(parse_curl(text)).toEqual({ ok: false, error }));

  it('leaves secret headers and -u out whatever their value, and keeps the rest in order', () => {
    const r = parsed(`curl https://api.example.com/x -H 'Authorization: {{token}}' -H 'Accept: text/plain' -u ada:pw -H 'COOKIE: a=1' -H 'X-Trace:  7 '`);
    expect(r.request.headers).toEqual([
      ['Accept', 'text/plain'],
      ['X-Trace', '7'],
    ]);
    expect(r.secrets).toEqual(['"Authorization" header', 'basic auth (-u)', '"COOKIE" header']);
  });

  it('ignores a header word whose colon is missing or first', () => {
    expect(parsed(`curl https://x -H ':odd' -H 'nocolon' -H 'A: b'`).request.headers).toEqual([['A', 'b']]);
  });

  it.each([
    ['no data: GET, no body', `curl https://x`, 'GET', null, 'none'],
    ['empty data: still GET, body type none', `curl https://x -d ''`, 'GET', '', 'none'],
    ['JSON data without a type: POST json', `curl https://x -d '{"a":1}'`, 'POST', '{"a":1}', 'json'],
    ['text data: POST text', `curl https://x --data-raw 'a b'`, 'POST', 'a b', 'text'],
    ['form content type', `curl https://x -H 'Content-Type: application/x-www-form-urlencoded' -d a=1`, 'POST', 'a=1', 'form'],
    ['a json content type wins over the text', `curl https://x -H 'content-type: application/vnd.api+json' -d 'x'`, 'POST', 'x', 'json'],
    ['a later data option replaces an earlier one', `curl https://x -d one --data-binary two`, 'POST', 'two', 'text'],
    ['an explicit method stands', `curl -X PUT https://x`, 'PUT', null, 'none'],
    ['-X at the end means GET', `curl https://x -X`, 'GET', null, 'none'],
  ])('%s', (_, text, method, body, body_type) => {
    const r = parsed(text).request;
    expect([r.method, r.body, r.body_type]).toEqual([method, body, body_type]);
  });

  it.each([
    ['a command split over lines reads as one', 'curl \\\n  https://x/a \\\r\n  -X DELETE', 'https://x/a'],
    ['an option without argument before a quoted address', `curl --compressed 'https://x/q?a=1'`, 'https://x/q?a=1'],
    ['an option argument is taken first, then replaced by an address with a scheme', `curl -b session=1 'http://x/y'`, 'http://x/y'],
    ['a plain word becomes the URL only while there is none', `curl example.com other.org`, 'example.com'],
  ])('%s', (_, text, url) => expect(parsed(text).request.url).toBe(url));

  it('fills the fixed fields of an imported request', () => {
    expect(parsed('curl https://x').request).toMatchObject({
      params: [],
      bearer: null,
      basic_auth: null,
      captures: [],
      oauth2: null,
      mtls: null,
      settings: { follow_redirects: true, verify_tls: true, timeout_ms: null, decompress: true },
    });
  });

  it('reads the browsers\' "Copy as cURL" lines', () => {
    const [chromium, firefox] = fixture('copy-as-curl.txt').split(/\n\s*\n/);
    const c = parsed(chromium);
    expect(c.request.method).toBe('POST');
    expect(c.request.url).toBe('https://shop.example.com/api/cart?lang=en');
    expect(c.request.body_type).toBe('json');
    expect(c.request.headers.map(([n]) => n)).toEqual(['accept', 'accept-language', 'content-type', 'origin', 'user-agent']);
    expect(c.secrets).toEqual(['"authorization" header', '"cookie" header']);
    const f = parsed(firefox);
    expect([f.request.method, f.request.url, f.request.headers.length, f.secrets]).toEqual(['DELETE', 'https://shop.example.com/api/orders/7', 7, []]);
  });
});
