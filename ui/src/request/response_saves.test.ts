import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { AddLog } from '../feedback/feedback_state';
import type { HttpResponse, SentRequest } from './response_files';
import { save_request_log, save_response } from './response_saves';

const shell = vi.hoisted(() => ({ chosen: null as unknown, calls: [] as unknown[][] }));

vi.mock('../bridge', () => ({
  save_dialog: async (name: string) => {
    shell.calls.push(['save_dialog', name]);
    return shell.chosen;
  },
  write_text_file: async (path: string, text: string) => void shell.calls.push(['text', path, text]),
  write_bytes_file: async (path: string, base64: string) => void shell.calls.push(['bytes', path, base64]),
}));

const logs: unknown[][] = [];
const add_log: AddLog = (...args) => void logs.push(args);

beforeEach(() => {
  shell.calls = [];
  shell.chosen = '/home/u/out';
  logs.length = 0;
});

const text_response: HttpResponse = {
  status: 200,
  headers: [
    ['CONTENT-TYPE', 'application/json'],
    ['Content-Disposition', 'attachment; filename="data"'],
  ],
  body: '{"a":1}',
  duration_ms: 3,
};

describe('save_response', () => {
  it('offers the file name, writes the text and logs it', async () => {
    await save_response(text_response, 'https://a.test/x', add_log);
    expect(shell.calls).toEqual([
      ['save_dialog', 'data.json'],
      ['text', '/home/u/out', '{"a":1}'],
    ]);
    expect(logs).toEqual([['request', 'SAVE', 'response written to /home/u/out', { ok: true }]]);
  });

  it('writes a base64 body as bytes', async () => {
    await save_response({ status: 200, headers: [['content-type', 'image/png']], body: '', body_base64: 'iVBO' }, 'https://a.test/p', add_log);
    expect(shell.calls).toEqual([
      ['save_dialog', 'p.png'],
      ['bytes', '/home/u/out', 'iVBO'],
    ]);
  });

  it('ends silently when the dialog is cancelled', async () => {
    shell.chosen = null;
    await save_response(text_response, 'https://a.test/x', add_log);
    expect(shell.calls.map((c) => c[0])).toEqual(['save_dialog']);
    expect(logs).toEqual([]);
  });
});

describe('save_request_log', () => {
  it('writes the log text where the user picked', async () => {
    const request: SentRequest = { method: 'GET', url: 'https://a.test/users/', headers: [], body: null };
    await save_request_log(request, text_response, add_log);
    expect(shell.calls[0]).toEqual(['save_dialog', 'users-log.txt']);
    expect(shell.calls[1][0]).toBe('text');
    expect(String(shell.calls[1][2]).startsWith('# Plorvex API request log\n\nGET https://a.test/users/\n')).toBe(true);
    expect(logs).toEqual([['request', 'SAVE', 'request & response written to /home/u/out', { ok: true }]]);
  });
});
