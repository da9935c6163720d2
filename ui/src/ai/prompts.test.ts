// The copilots' prompt material: the response context, the summaries and the user message.
import { describe, expect, it } from 'vitest';
import type { Collection, Environment, Folder, SavedRequest } from '../workspace/document';
import { collection_summary, context_text, copilot_context, folder_summary, secret_values, user_message, type CopilotContext } from './prompts';

const request = (name: string, method: string, url: string, body: string | null = null): SavedRequest => ({
  id: name, name, method, url, headers: [], params: [], body, auth: null, bearer: null, basic_auth: null, captures: [],
});

const base: CopilotContext = {
  method: 'GET', url: 'https://h/a', reqHeaders: [], reqBody: null, status: null, durationMs: null, respHeaders: [], respBody: null,
};

describe('context_text', () => {
  it.each<[string, Partial<CopilotContext>, string]>([
    ['no response', {}, 'Request: GET https://h/a\n\nNo response yet.'],
    [
      'every part',
      { reqHeaders: [['Accept', 'a'], ['X', 'b']], reqBody: '{}', status: 200, durationMs: 12, respHeaders: [['C', 'd']], respBody: 'ok' },
      'Request: GET https://h/a\n\nRequest headers:\nAccept: a\nX: b\n\nRequest body:\n{}\n\nResponse: 200 (12 ms)\n\nResponse headers:\nC: d\n\nResponse body:\nok',
    ],
    ['a status without a duration', { status: 404, respBody: '' }, 'Request: GET https://h/a\n\nResponse: 404'],
  ])('%s', (_, ctx, expected) => {
    expect(context_text({ ...base, ...ctx })).toBe(expected);
  });

  it('cuts the request body at 2,000 and the response body at 3,000 code units', () => {
    const text = context_text({ ...base, reqBody: 'Q'.repeat(5000), status: 200, respBody: 'Z'.repeat(10000) });
    expect(text.match(/Q+/)?.[0].length).toBe(2000);
    expect(text.match(/Z+/)?.[0].length).toBe(3000);
  });

  it('takes the shown request and response', () => {
    const ctx = copilot_context({ method: 'POST', url: 'u', headers: [['A', 'b']], body: 'x' }, { status: 201, headers: [], body: 'y', duration_ms: 5 });
    expect(ctx).toEqual({ method: 'POST', url: 'u', reqHeaders: [['A', 'b']], reqBody: 'x', status: 201, durationMs: 5, respHeaders: [], respBody: 'y' });
  });
});

describe('user_message', () => {
  it('redacts the material and keeps the question as asked', () => {
    const material = context_text({ ...base, reqHeaders: [['Authorization', 'Bearer abc']], status: 200, respHeaders: [['Set-Cookie', 's=1']] });
    const message = user_message(material, 'Question', 'Why Authorization: Bearer abc?', []);
    expect(message).toContain('Authorization: [redacted]\n\nResponse: 200');
    expect(message).toContain('Set-Cookie: [redacted]');
    expect(message.endsWith('\n\n---\nQuestion: Why Authorization: Bearer abc?')).toBe(true);
  });
});

describe('summaries', () => {
  const sub: Folder = { id: 's', name: 'Sub', requests: [request('Deep', '', 'https://h/deep')] };
  const folder: Folder = { id: 'f', name: 'Users', requests: [request('List', 'get', 'https://h/users', '')], folders: [sub] };
  const collection: Collection = { id: 'c', name: 'Shop', requests: [request('Create', 'POST', 'https://h/orders', '{"a":1}')], folders: [folder] };

  it('lists a collection in tree order with its folder parts', () => {
    expect(collection_summary(collection)).toBe(
      [
        'Collection "Shop" — 3 request(s)',
        'POST https://h/orders (+body) — Create',
        'GET https://h/users [Users] — List',
        'GET https://h/deep [Users/Sub] — Deep',
      ].join('\n'),
    );
  });

  it('lists a folder with its own name in front of every folder part', () => {
    expect(folder_summary(folder)).toBe(
      ['Folder "Users" — 2 request(s)', 'GET https://h/users [Users] — List', 'GET https://h/deep [Users/Sub] — Deep'].join('\n'),
    );
  });
});

describe('secret_values', () => {
  it('takes the literal values of secret-marked variables of every environment', () => {
    const envs: Environment[] = [
      { id: '1', name: 'a', vars: [['token', 's3cret'], ['host', 'h'], ['ref', 'vault://o/c#f']], meta: { token: { secret: true }, ref: { secret: true } } },
      { id: '2', name: 'b', vars: [['pw', 'pa55'], ['toString', 'x']], meta: { pw: { secret: true } } },
      { id: '3', name: 'c', vars: [['k', 'v']] },
    ];
    expect(secret_values(envs)).toEqual(['s3cret', 'pa55']);
  });
});
