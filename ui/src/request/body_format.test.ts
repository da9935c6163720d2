import { describe, expect, it } from 'vitest';
import { indent_xml, is_event_stream, parse_sse_events, pretty_body } from './body_format';

describe('is_event_stream', () => {
  it.each([
    ['text/event-stream', true],
    [' Text/Event-Stream ; charset=utf-8', true],
    ['text/event-streams', false],
    ['application/json', false],
    [null, false],
  ])('%s', (ct, yes) => {
    expect(is_event_stream(ct)).toBe(yes);
  });
});

describe('parse_sse_events', () => {
  const stream = 'event: greet\ndata: hello\ndata:  world \n\n: comment only\n\ndata: {"n":1}\r\n\r\nid: 3\nevent: tail\ndata: last';
  it('reads every complete block', () => {
    expect(parse_sse_events(stream, true)).toEqual(['greet: hello world', '{"n":1}', 'tail: last']);
  });
  it('leaves out the last block while the stream is still arriving', () => {
    expect(parse_sse_events(stream, false)).toEqual(['greet: hello world', '{"n":1}']);
  });
  it('takes the first event line and keeps an event without data', () => {
    expect(parse_sse_events('event: a\nevent: b\n\n', true)).toEqual(['a: ']);
  });
});

describe('indent_xml', () => {
  it('breaks between tags with only white space between, indenting by nesting', () => {
    const xml = '<?xml version="1.0"?><!-- c --><root a="1"><item>one</item>  <item/><group>\n<x>1</x></group>text</root>';
    expect(indent_xml(xml)).toBe(
      [
        '<?xml version="1.0"?>',
        '<!-- c -->',
        '<root a="1">',
        '  <item>one</item>',
        '  <item/>',
        '  <group>',
        '    <x>1</x>',
        '  </group>text</root>',
      ].join('\n'),
    );
  });
  it('never goes below depth 0', () => {
    expect(indent_xml('</a></b><c>')).toBe('</a>\n</b>\n<c>');
  });
});

describe('pretty_body', () => {
  const cases: [string, string, string | null, string][] = [
    ['JSON by type', '{"a":[1]}', 'application/vnd.api+json', '{\n  "a": [\n    1\n  ]\n}'],
    ['JSON without a type', '  {"a":1}', null, '{\n  "a": 1\n}'],
    ['an array without a type', '[1]', '', '[\n  1\n]'],
    ['JSON that does not parse', '{"a":', 'application/json', '{"a":'],
    ['text that looks like JSON under another type', '{"a":1}', 'text/plain', '{"a":1}'],
    ['XML by type', '<a><b>1</b></a>', 'application/xml', '<a>\n  <b>1</b>\n</a>'],
    ['HTML by type', '<p>x</p><br/>', 'text/html; charset=utf-8', '<p>x</p>\n<br/>'],
    ['markup without a type', '\n<?xml?><a></a>', null, '<?xml?>\n<a>\n</a>'],
    ['a doctype without a type', '<!DOCTYPE html><html></html>', 'text/plain', '<!DOCTYPE html>\n<html>\n</html>'],
    ['a "<" that starts no tag', '< 3', 'text/plain', '< 3'],
    ['an event stream', 'data: a\n\ndata: b', 'text/event-stream', 'a\nb'],
    ['an event stream without events', ': ping\n\n', 'text/event-stream', ': ping\n\n'],
    ['plain text', 'hello', 'text/plain', 'hello'],
  ];
  it.each(cases)('%s', (_name, text, ct, out) => {
    expect(pretty_body(text, ct)).toBe(out);
  });
});
