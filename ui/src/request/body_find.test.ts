import { describe, expect, it } from 'vitest';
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
  ];
  it.each(cases)('%s', (_, text, find) => {
    const index = find_index(text);
    expect(matching_lines(index, matching_line_numbers(index, find)).join('\n')).toBe(by_line(text, find));
  });

  it('narrows the lines of the previous find as the text grows', () => {
    const text = 'item 1\nitem 12\nother 12\nITEM 123';
    const index = find_index(text);
    const first = matching_line_numbers(index, 'item 1');
    for (const find of ['item 12', 'item 123', 'item 1234']) {
      expect(matching_lines(index, matching_line_numbers(index, find, first)).join('\n')).toBe(by_line(text, find));
    }
  });
});
