import { describe, expect, it } from 'vitest';
import { mask_for_display } from './sentinel';
import { NO_STREAM_MASK, STREAM_OVERLAP, grow_stream_mask } from './stream_mask';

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
});
