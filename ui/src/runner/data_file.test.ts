import { describe, expect, it } from 'vitest';
import { JSON_OBJECT_REFUSAL, parse_data_file } from './data_file';

describe('data files', () => {
  it.each([
    ['a header and two rows', 'a,b\n1,2\n3,4', ['a', 'b'], [[['a', '1'], ['b', '2']], [['a', '3'], ['b', '4']]]],
    ['quoted comma and doubled quotes', 'a\n"x, ""y"""', ['a'], [[['a', 'x, "y"']]]],
    ['a quote mid-field starts quoting', 'a\nab"c,d"e', ['a'], [[['a', 'abc,de']]]],
    ['short and long records', 'a,b\n1\n1,2,3', ['a', 'b'], [[['a', '1'], ['b', '']], [['a', '1'], ['b', '2']]]],
    ['CR, LF and CRLF line ends; quoted breaks kept', 'a\r1\r\n"2\r\n3"\n4', ['a'], [[['a', '1']], [['a', '2\r\n3']], [['a', '4']]]],
    ['column names trimmed, values not', ' a ,b\n x ,y', ['a', 'b'], [[['a', ' x '], ['b', 'y']]]],
    ['a header line only', 'a,b\n', ['a', 'b'], []],
    ['blank lines only', '\n\n\n', [], []],
    ['blank lines dropped between records', 'a\n\n1\n\n2', ['a'], [[['a', '1']], [['a', '2']]]],
    ['a first column name in braces', '{id},name\n7,Ada', ['{id}', 'name'], [[['{id}', '7'], ['name', 'Ada']]]],
    ['placeholders as column names', '{{user}},{{pass}}\r\nada,{{vaultPass}}\r\n', ['{{user}}', '{{pass}}'], [[['{{user}}', 'ada'], ['{{pass}}', '{{vaultPass}}']]]],
    ['a brace with a blank before the quote of a CSV field', '{ a,"b"\n1,2', ['{ a', 'b'], [[['{ a', '1'], ['b', '2']]]],
  ])('CSV: %s', (_label, text, columns, rows) => {
    expect(parse_data_file(text)).toEqual({ columns, rows });
  });

  it('reads a JSON array: keys in order of first appearance, values as text', () => {
    expect(parse_data_file(' [{"a":1,"b":true},{"c":{"x":[1]},"a":null},7,null,{"s":"t"}] ')).toEqual({
      columns: ['a', 'b', 'c', 's'],
      rows: [[['a', '1'], ['b', 'true']], [['c', '{"x":[1]}'], ['a', '']], [], [], [['s', 't']]],
    });
  });

  it('fails with the parser message for JSON that does not parse', () => {
    expect(() => parse_data_file('[{"a":')).toThrow(SyntaxError);
    expect(() => parse_data_file('{"a":')).toThrow(SyntaxError);
  });

  // A settings or response file picked by mistake: pretty-printed, each of its lines would be a row.
  const pretty_object = (members: number) =>
    JSON.stringify(Object.fromEntries(Array.from({ length: members }, (_, i) => [`key${i}`, { id: i, tags: ['a', 'b'], note: 'x, "y"' }])), null, 2);
  it.each([
    ['a one-member object', '{"a":1}'],
    ['an empty object', ' {} '],
    ['a pretty-printed object of thousands of lines, after a blank line', `\n${pretty_object(2000)}\n`],
    ['an object on CRLF lines', pretty_object(3).replace(/\n/g, '\r\n')],
  ])('refuses a JSON object, which holds no rows: %s', (_label, text) => {
    expect(() => parse_data_file(text)).toThrow(JSON_OBJECT_REFUSAL);
  });
});
