import { describe, expect, it } from 'vitest';
import {
  EXTENSION_TABLE,
  body_size,
  disposition_file_name,
  request_log_file_name,
  request_log_text,
  response_file_name,
  size_text,
  type HttpResponse,
  type SentRequest,
} from './response_files';

describe('disposition_file_name', () => {
  const cases: [string | null, string | null][] = [
    ["attachment; filename*=UTF-8''na%C3%AFve%20report.pdf", 'naïve report.pdf'],
    ["attachment; filename*=utf-8'en'a%20b.txt; filename=\"fallback.txt\"", 'a b.txt'],
    ['attachment; filename*="%C3%A9t%C3%A9.csv"', 'été.csv'],
    ['attachment; filename="report.pdf"', 'report.pdf'],
    ['attachment; FILENAME = plain.txt ; size=3', 'plain.txt'],
    ['attachment; filename="a;b.txt"', 'a'],
    ["attachment; filename*=UTF-8''bad%E2%82; filename=\"good.txt\"", 'good.txt'],
    ["attachment; filename*=UTF-8''bad%zz", null],
    ['attachment; xfilename=nope.txt', null],
    ['inline', null],
    ['', null],
    [null, null],
  ];
  it.each(cases)('%s', (value, name) => {
    expect(disposition_file_name(value)).toBe(name);
  });
});

describe('response_file_name', () => {
  const cases: [string, string, string | null, string | null, string][] = [
    ['a quoted file name keeps its own extension', 'https://a.test/x', 'application/pdf', 'attachment; filename="report.pdf"', 'report.pdf'],
    ['a decoded extended name', 'https://a.test/x', 'text/csv', "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9", 'résumé.csv'],
    ['the last path segment, decoded', 'https://a.test/files/my%20data?x=1', 'application/json; charset=utf-8', null, 'my data.json'],
    ['a URL ending in a slash uses the segment before it', 'https://a.test/users/', 'text/html', null, 'users.html'],
    ['a URL without a path', 'https://a.test', 'application/json', null, 'response.json'],
    ['a URL that does not parse', 'not a url', 'image/png', null, 'response.png'],
    ['a segment that does not decode', 'https://a.test/bad%E2', 'text/plain', null, 'response.txt'],
    ['slashes become underscores', 'https://a.test/x', null, 'attachment; filename="..\\up/../x.bin"', '.._up_.._x.bin'],
    ['an unknown type adds nothing', 'https://a.test/blob', 'application/x-thing', null, 'blob'],
    ['an extension of up to five characters counts', 'https://a.test/archive.tar.gz', 'application/zip', null, 'archive.tar.gz'],
    ['a longer one does not', 'https://a.test/notes.markdown', 'text/plain', null, 'notes.markdown.txt'],
    ['the type is read before ";" in lower case', 'https://a.test/pic', ' IMAGE/JPEG ; q=1', null, 'pic.jpg'],
    ['an inherited name is no table entry', 'https://a.test/x', 'constructor', null, 'x'],
  ];
  it.each(cases)('%s', (_name, url, ct, cd, name) => {
    expect(response_file_name(url, ct, cd)).toBe(name);
  });

  it('maps every media type of the table', () => {
    expect(Object.fromEntries(EXTENSION_TABLE)).toEqual({
      'application/json': 'json',
      'text/html': 'html',
      'text/plain': 'txt',
      'text/csv': 'csv',
      'application/xml': 'xml',
      'text/xml': 'xml',
      'application/pdf': 'pdf',
      'application/zip': 'zip',
      'application/octet-stream': 'bin',
      'image/png': 'png',
      'image/jpeg': 'jpg',
      'image/gif': 'gif',
      'image/webp': 'webp',
      'image/svg+xml': 'svg',
      'application/javascript': 'js',
    });
    for (const [type, ext] of EXTENSION_TABLE) expect(response_file_name('https://a.test/x', type, null)).toBe(`x.${ext}`);
  });
});

describe('request_log_file_name', () => {
  it.each([
    ['https://api.test/v1/users.json', 'users-log.txt'],
    ['https://api.test/v1/orders/', 'orders-log.txt'],
    ['https://api.test', 'api-log.txt'],
    ['https://localhost:8080', 'localhost-log.txt'],
    ['https://api.test/a%2Fb%5Cc', 'a_b_c-log.txt'],
    ['https://api.test/bad%E2', 'request-log.txt'],
    ['{{base}}/x', 'request-log.txt'],
    ['https://api.test/archive.tar.gz', 'archive.tar-log.txt'],
  ])('%s', (url, name) => {
    expect(request_log_file_name(url)).toBe(name);
  });
});

describe('request_log_text', () => {
  const request: SentRequest = {
    method: 'POST',
    url: 'https://api.test/login',
    headers: [
      ['Content-Type', 'application/json'],
      ['Authorization', '<borrowed from vault at send>'],
    ],
    body: '{"user":"a"}',
  };
  const response: HttpResponse = { status: 201, headers: [['X-Id', '9']], body: '{"ok":true}', duration_ms: 42 };

  it('writes the request, then the response', () => {
    expect(request_log_text(request, response)).toBe(
      [
        '# Plorvex API request log',
        '',
        'POST https://api.test/login',
        'Content-Type: application/json',
        'Authorization: <borrowed from vault at send>',
        '',
        '{"user":"a"}',
        '',
        '--- Response · 201 · 42 ms ---',
        'X-Id: 9',
        '',
        '{"ok":true}',
        '',
      ].join('\n'),
    );
  });

  it('leaves out a missing body and duration and names a binary body', () => {
    const text = request_log_text(
      { ...request, body: null, headers: [] },
      { status: 200, headers: [], body: '', body_base64: 'iVBORw0KGgo=' },
    );
    expect(text).toBe(
      [
        '# Plorvex API request log',
        '',
        'POST https://api.test/login',
        '',
        '--- Response · 200 ---',
        '',
        '(binary response body — use Save to write the raw bytes)',
        '',
      ].join('\n'),
    );
  });
});

describe('sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [20971561, '20 MB'],
    [1048550, '1 MB'],
    [1048524, '1023.9 KB'],
    [5 * 1024 * 1024 + 300 * 1024, '5.3 MB'],
    [3 * 1024 ** 3, '3 GB'],
  ])('shows %d bytes as %j', (n, text) => {
    expect(size_text(n)).toBe(text);
  });


  it.each([
    ['a text body counts its UTF-16 code units', { body: 'h\u00e9\u{1F600}' }, 4],
    ['an empty binary body', { body: '', body_base64: '' }, 0],
    ['one byte', { body: '', body_base64: 'QQ==' }, 1],
    ['two bytes', { body: '', body_base64: 'QUI=' }, 2],
    ['three bytes', { body: '', body_base64: 'QUJD' }, 3],
    ['a binary body beside an empty text', { body: '', body_base64: 'QUJDRA==' }, 4],
  ])('%s', (_, response, n) => {
    expect(body_size(response)).toBe(n);
  });
});
