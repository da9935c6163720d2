import { describe, expect, it } from 'vitest';
import { duration_text } from './formats';
import {
  FRAME_CAP,
  FrameLog,
  ended_well,
  ending_message,
  ending_text,
  frame_description,
  heading_counts,
  log_text,
  long_message_rows,
  split_subprotocols,
  stored_ws_url,
  type WsFrame,
} from './ws_log';

const frame = (f: Partial<WsFrame>): WsFrame => ({ seq: 0, at: 0, dir: 'in', kind: 'text', text: '', bytes: 0, ...f });

describe('the frame log', () => {
  it('holds the newest 5,000 frames and counts the dropped and the messages', () => {
    const log = new FrameLog();
    log.add({ at: 0, dir: 'sys', kind: 'open', text: '', bytes: 0, code: 101 });
    for (let i = 1; i <= FRAME_CAP; i++) log.add({ at: i, dir: i % 2 ? 'in' : 'out', kind: 'text', text: `m${i}`, bytes: 2 });
    expect(log.frames).toHaveLength(FRAME_CAP);
    expect(log.frames[0].text).toBe('m1');
    expect(log.frames[0].seq).toBe(1);
    expect(log.messages).toBe(FRAME_CAP);
    expect(heading_counts(log, 'en-US')).toEqual({ shown: '5,000 shown', dropped: '1 dropped' });
    log.clear();
    expect(heading_counts(log, 'en-US')).toEqual({ shown: '0 shown', dropped: null });
    expect(log.messages).toBe(FRAME_CAP);
  });

  it.each<[Partial<WsFrame>, string]>([
    [{ dir: 'sys', kind: 'open', code: null }, 'open (101)'],
    [{ dir: 'sys', kind: 'open', code: 101, text: 'graphql-ws' }, 'open (101), subprotocol graphql-ws'],
    [{ dir: 'sys', kind: 'close', code: 1000, text: 'bye now' }, 'closed (1000) bye now'],
    [{ dir: 'sys', kind: 'close', code: 1006 }, 'closed (1006)'],
    [{ dir: 'sys', kind: 'close', code: null }, 'closed'],
    [{ dir: 'sys', kind: 'error', text: 'reset' }, 'error: reset'],
    [{ dir: 'in', kind: 'binary', bytes: 1536 }, 'binary frame, 1.5 KB'],
    [{ dir: 'out', kind: 'text', text: 'hello' }, 'hello'],
  ])('describes %j as %j', (f, text) => {
    expect(frame_description(frame(f))).toBe(text);
  });

  it('writes the log text a line per frame, the direction padded', () => {
    const at = new Date(2026, 0, 2, 3, 4, 5, 6).getTime();
    expect(log_text([frame({ at, dir: 'in', text: 'a' }), frame({ at, dir: 'sys', kind: 'close', code: 1000 })])).toBe(
      '03:04:05.006  in   a\n03:04:05.006  sys  closed (1000)',
    );
  });
});

describe('durations', () => {
  it.each([
    [999, '999 ms'],
    [1000, '1s'],
    [59_400, '59s'],
    [59_600, '1m 00s'],
    [61_000, '1m 01s'],
    [3_600_000, '1h 00m'],
    [3_725_000, '1h 02m'],
  ])('shows %d ms as %j', (ms, text) => {
    expect(duration_text(ms)).toBe(text);
  });
});

describe('a finished connection', () => {
  it.each<[number | null, string, boolean, boolean, string]>([
    [1000, 'bye', false, true, 'closed (1000) bye'],
    [1001, '', false, true, 'closed (1001)'],
    [null, '', false, true, 'closed'],
    [null, '', true, false, 'dropped'],
    [1006, '', false, false, 'closed (1006)'],
    [1000, '', true, false, 'closed (1000)'],
  ])('code %j, reason %j, error %j: well %j, %j', (code, reason, errored, well, text) => {
    expect(ended_well(errored, code)).toBe(well);
    expect(ending_text(code, reason, errored)).toBe(text);
  });

  it('reports the ending, the duration, the frames and the URL', () => {
    expect(ending_message('closed (1000)', 61_000, 1, 'ws://h/x')).toBe('closed (1000) · 1m 01s · 1 frame · ws://h/x');
    expect(ending_message('closed', 5, 3, 'ws://h/x')).toBe('closed · 5 ms · 3 frames · ws://h/x');
  });
});

describe('the connect request and storage', () => {
  it('asks for the named subprotocols only', () => {
    expect(split_subprotocols(' a , , b ')).toEqual(['a', 'b']);
    expect(split_subprotocols('')).toEqual([]);
  });

  it.each([
    ['wss://alice:s3cret@host.example:8443/socket?token=abc#top', 'wss://host.example:8443/socket'],
    ['ws://user@host/a@b', 'ws://host/a@b'],
    ['ws://a@b@host?x', 'ws://host'],
    ['WS://host/path', 'WS://host/path'],
    ['alice:pw@host/x?y', 'host/x'],
    ['ws://host/p#frag', 'ws://host/p#frag'],
    ['ws://ali', 'ws://ali'],
    ['', ''],
  ])('stores %j as %j', (typed, stored) => {
    expect(stored_ws_url(typed)).toBe(stored);
  });
});

describe('long text messages', () => {
  const one_line = (n: number) => 'x'.repeat(n);
  const many_lines = (n: number) => Array.from({ length: n }, (_, i) => `{"i":${i}}`).join('\n');
  it.each([
    ['a short message', frame({ text: 'hello' }), null],
    ['a line of 10,000 characters', frame({ text: one_line(10_000) }), null],
    ['1,200 lines', frame({ text: many_lines(1200) }), null],
    ['a binary frame, however large', frame({ kind: 'binary', text: one_line(3_000_000) }), null],
    ['an event', frame({ dir: 'sys', kind: 'error', text: one_line(20_000) }), null],
    ['a 1 MB message on one line: 1,000-character rows', frame({ text: one_line(1_000_000) }), { count: 1000, lines: 1 }],
    ['an outgoing 3 MB message', frame({ dir: 'out', text: one_line(3_000_000) }), { count: 3000, lines: 1 }],
    ['1,201 lines', frame({ text: many_lines(1201) }), { count: 1201, lines: 1201 }],
  ])('%s', (_label, f, shape) => {
    const rows = long_message_rows(f);
    expect(rows === null ? null : { count: rows.count, lines: rows.lines }).toEqual(shape);
  });

  it('draws a row as a piece of the message', () => {
    const text = 'a'.repeat(1000) + 'b'.repeat(1000) + 'c'.repeat(10_000);
    const rows = long_message_rows(frame({ text }));
    expect([rows?.row(0), rows?.row(1), rows?.row(11)]).toEqual(['a'.repeat(1000), 'b'.repeat(1000), 'c'.repeat(1000)]);
  });
});
