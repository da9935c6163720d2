import { describe, expect, it } from 'vitest';
import { index_lines } from '../appearance/virtual_window';
import { find_index, matching_line_numbers, matching_lines } from './body_find';

// What the response pane's find showed before: each line lowered and tested on its own.
const by_line = (text: string, find: string) => {
  const kept = text.split('\n').filter((l) => l.toLowerCase().includes(find.toLowerCase()));
  return kept.length === 0 ? '(no matches)' : kept.join('\n');
};

describe('find in a response body', () => {
  const cases: [string, string, string][] = [
    ['a match on several lines', '{\n  "Name": "Ada",\n  "name2": "x"\n}', 'NAME'],
    ['a line holding the text twice is kept once', 'aa aa\nb\naa', 'aa'],
    ['the first and the last line', 'x1\ny\nx2', 'x'],
    ['nothing matches', 'a\nb', 'zz'],
    ['an empty line matches nothing', '\n\nq', 'q'],
    ['letters whose lower case is longer', 'İstanbul\nistanbul\nISTANBUL', 'i̇s'],
    ['a Greek final sigma at the end of a line', 'ΟΔΟΣ\nοδος', 'οδος'],
    ['a match across a line feed is not one', 'ab\ncd', 'b\nc'],
    ['the empty find keeps every line', 'a\n\nb', ''],
    ['a match on the last line without a line feed', 'x\ny\nzz', 'z'],
    ['a match at the very start of a line after an empty one', 'q\n\nqq\n', 'q'],
    ['matches far apart among many lines, the last on the last line', Array.from({ length: 1000 }, (_, i) => ([3, 4, 517, 999].includes(i) ? `x${i} needle` : `line ${i}`)).join('\n'), 'NEEDLE'],
  ];
  it.each(cases)('%s', (_, text, find) => {
    const index = find_index(text);
    expect(matching_lines(index_lines(text), matching_line_numbers(index, find)).join('\n')).toBe(by_line(text, find));
  });

  it('gives the same lines as a find grows letter by letter, narrowed to the last find\'s lines or not', () => {
    const text = ['item 1', 'item 12', 'other 12', 'ITEM 123', ...Array.from({ length: 200 }, (_, i) => `filler ${i}`)].join('\n');
    const index = find_index(text);
    let last: Uint32Array | undefined;
    // As the worker keeps them: each answer a view of one buffer, narrowed within the last in place.
    const into = new Uint32Array(index.starts.length);
    let lastInto: Uint32Array | undefined;
    for (const find of ['i', 'it', 'item 1', 'item 12', 'item 123', 'item 1234']) {
      const whole = matching_line_numbers(index, find);
      const narrowed = matching_line_numbers(index, find, last);
      const inPlace = matching_line_numbers(index, find, lastInto, into);
      expect([matching_lines(index_lines(text), whole).join('\n'), [...narrowed], [...inPlace]]).toEqual([by_line(text, find), [...whole], [...whole]]);
      last = whole;
      lastInto = inPlace;
    }
    // A find that extends none is searched whole into the same buffer.
    expect([...matching_line_numbers(index, 'other', undefined, into)]).toEqual([...matching_line_numbers(index, 'other')]);
  });
});
