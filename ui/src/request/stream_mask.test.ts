import { describe, expect, it } from 'vitest';
import { mask_for_display } from './sentinel';
import { ROW_CHARS, display_rows, index_rows } from '../appearance/virtual_window';
import { NO_STREAM_MASK, NO_STREAM_PIECES, STREAM_OVERLAP, grow_stream_mask, grow_stream_pieces, pieces_index, pieces_slice } from './stream_mask';

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZGEiLCJuIjoxfQ.c2lnbmF0dXJlLXNpZ25hdHVyZQ';
const grown = (pieces: string[]) => pieces.reduce((mask, _, i) => grow_stream_mask(mask, pieces.slice(0, i + 1).join('')), NO_STREAM_MASK);

describe('masking a streamed text', () => {
  const filler = 'x '.repeat(STREAM_OVERLAP);
  const cases: [string, string[]][] = [
    ['a token inside one piece', ['{"a":1,', `"t":"${JWT}"}`]],
    ['a token split between two pieces', [`{"t":"${JWT.slice(0, 30)}`, `${JWT.slice(30)}"}`]],
    ['a token far behind the newest piece, seen again in it', [`"${JWT}" `, filler, `and ${JWT} again`]],
    ['no secret at all', ['plain ', 'text']],
  ];
  it.each(cases)('%s masks as the whole text would be', (_, pieces) => {
    const whole = pieces.join('');
    expect(grown(pieces).masked).toBe(mask_for_display(whole, new Set()));
  });

  it('starts afresh when the text is not the earlier one grown', () => {
    const first = grow_stream_mask(NO_STREAM_MASK, `"${JWT}"`);
    expect(grow_stream_mask(first, 'other').masked).toBe('other');
  });

  const long = 'z'.repeat(ROW_CHARS + 5);
  const streams: [string, string[]][] = [
    ...cases,
    ['lines and a long line across pieces', ['a\nb', 'c\n' + long.slice(0, 700), long.slice(700) + '\n', '', 'end']],
    ['a piece of line feeds only', ['\n\n', '\n']],
  ];
  it.each(streams)('kept as pieces, %s: the same findings and rows as the whole text', (_, pieces) => {
    const kept = pieces.reduce((p, _, i) => grow_stream_pieces(p, pieces.slice(0, i + 1)), NO_STREAM_PIECES);
    const whole = pieces.join('');
    expect(new Set(kept.findings.map((f) => f.value))).toEqual(new Set(grown(pieces).findings.map((f) => f.value)));
    const rows = index_rows(pieces_index(kept));
    expect([Array.from({ length: rows.count }, (_, i) => rows.row(i)), rows.lines]).toEqual([display_rows(whole).rows, display_rows(whole).lines]);
    expect(pieces_slice(kept, 1, whole.length - 1)).toBe(whole.slice(1, -1));
  });

  it('keeps pieces afresh when the list is not the earlier one grown', () => {
    const first = grow_stream_pieces(NO_STREAM_PIECES, ['one\n', 'two']);
    const other = grow_stream_pieces(first, ['three']);
    expect([other.length, other.lines, [...other.at], NO_STREAM_PIECES.at]).toEqual([5, 1, [0], []]);
  });
});
