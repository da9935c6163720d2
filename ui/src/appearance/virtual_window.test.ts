import { describe, expect, it } from 'vitest';
import { LONG_LINE_CHARS, ROW_CHARS, display_rows, has_long_line, index_lines, index_rows, is_windowed, line_at, line_count, line_starts, longest_of, note_longest_line, view_label, visible_range } from './virtual_window';

describe('the virtual code view', () => {
  it('windows only above 1,200', () => {
    expect(is_windowed(1200)).toBe(false);
    expect(is_windowed(1201)).toBe(true);
  });

  const ranges: [number, number, number, { first: number; end: number }][] = [
    [50000, 0, 600, { first: 0, end: 49 }],
    [50000, 21000, 600, { first: 980, end: 1049 }],
    [50000, 10, 600, { first: 0, end: 50 }],
    [30, 0, 600, { first: 0, end: 30 }],
    [2000, 2000 * 21 - 600, 600, { first: 1951, end: 2000 }],
  ];
  it.each(ranges)('%d lines at %d in a %d px box', (lines, top, height, range) => {
    expect(visible_range(lines, top, height)).toEqual(range);
  });

  it('names the count with the locale grouping', () => {
    expect(view_label('Response body', 12345, 'en-US')).toBe('Response body — 12,345 lines, scrollable');
  });

  it('draws a line longer than a row as several rows, and counts it as one line', () => {
    const long = 'x'.repeat(ROW_CHARS * 2 + 5);
    const { rows, lines } = display_rows(`a\n${long}\nb`);
    expect(lines).toBe(3);
    expect(rows.map((r) => r.length)).toEqual([1, ROW_CHARS, ROW_CHARS, 5, 1]);
    expect(rows.join('')).toBe(`a${long}b`);
  });

  it('counts lines as one more than the line feeds', () => {
    expect([line_count(''), line_count('a'), line_count('a\n'), line_count('\n\n')]).toEqual([1, 1, 2, 3]);
  });

  const long = 'y'.repeat(ROW_CHARS + 3);
  const texts: [string, string][] = [
    ['one line', 'abc'],
    ['the empty text', ''],
    ['empty lines and a last line feed', '\n\na\n'],
    ['a line longer than a row between short ones', `a\n${long}\nb`],
    ['a text of one long line', long + long],
    ['long lines of different lengths among short and empty ones', `${long}\n\nc\n${'z'.repeat(3 * ROW_CHARS)}\n${long}${long}\n`],
    ['more than a thousand lines', Array.from({ length: 1500 }, (_, i) => (i % 7 === 0 ? long : `l${i}`)).join('\n')],
  ];
  it.each(texts)('keeps the lines of %s as offsets, drawn as display_rows draws them', (_, text) => {
    const index = index_lines(text);
    const lines = text.split('\n');
    // Each line starts one past the end of the one before it.
    const starts: number[] = [];
    for (let n = 0, at = 0; n < lines.length; at += lines[n].length + 1, n++) starts.push(at);
    expect([...line_starts(text)]).toEqual(starts);
    expect(lines.map((_, n) => line_at(index, n))).toEqual(lines);
    const { rows: split, lines: count } = display_rows(text);
    const most = longest_of(index.starts, text.length);
    expect(most).toBe(Math.max(...lines.map((l) => l.length)));
    // The same rows whether the longest line was measured where the index was made or not.
    const noted = index_lines(text);
    note_longest_line(noted, most);
    for (const rows of [index_rows(index), index_rows(noted)]) {
      expect([Array.from({ length: rows.count }, (_, i) => rows.row(i)), rows.lines]).toEqual([split, count]);
    }
  });

  it.each([
    ['long ones cut into rows', `a\n${long}\nb\nc`, [1, 3], [long.slice(0, ROW_CHARS), long.slice(ROW_CHARS), 'c']],
    ['of a text with no long line', 'a\nbb\nc\n\ndd', [1, 3, 4], ['bb', '', 'dd']],
  ])('draws only the picked lines, in their order: %s', (_, text, picked, expected) => {
    const rows = index_rows(index_lines(text), Uint32Array.from(picked));
    expect([Array.from({ length: rows.count }, (_, i) => rows.row(i)), rows.lines]).toEqual([expected, picked.length]);
  });
});

describe('long lines', () => {
  const long = 'x'.repeat(LONG_LINE_CHARS + 1);
  const edge = 'x'.repeat(LONG_LINE_CHARS);
  it.each([
    ['short lines', 'a\nb\nc', null, false],
    ['a line of exactly the limit', `a\n${edge}\nb`, null, false],
    ['one line over the limit', `a\n${long}\nb`, null, true],
    ['the last line over the limit', `a\nb\n${long}`, null, true],
    ['the long line left out of the picked lines', `a\n${long}\nb`, Uint32Array.of(0, 2), false],
    ['the long line among the picked lines', `a\n${long}\nb`, Uint32Array.of(1), true],
  ])('%s', (_name, text, picked, expected) => {
    expect(has_long_line(index_lines(text), picked)).toBe(expected);
  });
});
