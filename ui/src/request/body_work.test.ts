// The body worker's work, run here on its plain functions: its answers must
// equal what the page computes itself for a small body.
import { describe, expect, it } from 'vitest';
import { line_starts } from '../appearance/virtual_window';
import { pretty_body } from './body_format';
import { find_index, matching_line_numbers } from './body_find';
import { answer_question, fresh_state, type BodyAnswer, type BodyQuestion, type BodyWorkState } from './body_work';
import { apply_captures } from './captures';
import type { Pair } from './pairs';
import { diff_responses } from './response_diff';
import { JsonPrettyText } from './json_lines';
import { mask_findings, scan_response } from './sentinel';

// Built from parts so that no literal credential shape stands in the source.
const JWT = ['eyJhbGciOiJIUzI1NiJ9', 'eyJzdWIiOiIxMjM0NTY3ODkwIn0', 'dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U'].join('.');
const AWS = 'AKIA' + 'IOSFODNN7EXAMPLE';
const OPENAI = 's' + 'k-' + 'A1b2C3d4E5f6G7h8I9j0K1';
const TOKEN30 = 'abcDEF0123456789.ghi_jkl-mnopq';

function ask(state: BodyWorkState, q: BodyQuestion): BodyAnswer[] {
  const answers: BodyAnswer[] = [];
  answer_question(state, q, (a) => answers.push(a));
  return answers;
}

/** Posts a text the way the page posts a long one: in parts before the question. */
function in_parts(state: BodyWorkState, id: number, text: string, size: number) {
  for (let at = 0; at < text.length; at += size) ask(state, { id, op: 'part', part: text.slice(at, at + size) });
  return { parts: id };
}

const responses: [string, Pair[], string][] = [
  ['no secret', [['Content-Type', 'application/json']], '{"a":1}'],
  ['one token in a header and the body: the header is its where', [['X-Key', AWS]], `{"k":"${AWS}"}`],
  ['a bearer JWT is one finding', [['Authorization', `Bearer ${JWT}`]], `{"t":"${JWT}"}`],
  ['patterns in table order, each in text order', [], `${OPENAI} then Bearer ${TOKEN30} then ${AWS} then ${JWT}`],
  ['a blank header name is not scanned', [[' ', AWS]], 'nothing'],
];

describe('the body worker', () => {
  it.each(responses)('finds what scan_response finds, in its order: %s', (_, headers, body) => {
    for (const posted of [body, 'parts']) {
      const state = fresh_state();
      const text = posted === 'parts' ? in_parts(state, 7, body, 3) : body;
      const answers = ask(state, { id: 1, op: 'examine', headers, current: { status: 200, durationMs: 5, body: text }, previous: null, rules: [] });
      expect(answers[0]).toEqual({ id: 1, op: 'findings', findings: scan_response(headers, body) });
      expect(state.kept).toBe(body);
    }
  });

  it('lets go of parts that are not asked for after all', () => {
    const state = fresh_state();
    in_parts(state, 9, 'streamed text', 4);
    ask(state, { id: 9, op: 'drop' });
    expect(state.parts.size).toBe(0);
  });

  it('diffs with the previous response and captures as the page does, after the findings', () => {
    const rules = [
      { var: 'id', source: 'json', path: 'id' },
      { var: 'type', source: 'header', path: 'content-type' },
    ];
    const headers: Pair[] = [['Content-Type', 'application/json']];
    const previous = { status: 200, durationMs: 10, body: '{"id":1,"gone":true}' };
    const current = { status: 201, durationMs: 30, body: '{"id":2,"new":1}' };
    const state = fresh_state();
    const answers = ask(state, { id: 3, op: 'examine', headers, current, previous: { ...previous, body: in_parts(state, 9, previous.body, 4) }, rules });
    expect(answers.map((a) => a.op)).toEqual(['findings', 'checked']);
    expect(answers[1]).toEqual({ id: 3, op: 'checked', diff: diff_responses(previous, current), captured: apply_captures(rules, current.body, headers) });
  });

  const shapes: [string, string, string | null, string[]][] = [
    ['a JSON body with a secret, masked', `{"k":"${AWS}","n":[1,2]}`, 'application/json', []],
    ['the same with the secret revealed', `{"k":"${AWS}","n":[1,2]}`, 'application/json', [AWS]],
    ['a text body that prints as itself', `plain ${AWS}\nsecond line`, 'text/plain', []],
  ];
  it.each(shapes)('shapes the body it kept as the pane would: %s', (_, body, type, revealed) => {
    const state = fresh_state();
    const [found] = ask(state, { id: 1, op: 'examine', headers: [], current: { status: 200, durationMs: 1, body }, previous: null, rules: [] });
    const findings = found.op === 'findings' ? found.findings : [];
    const [shaped] = ask(state, { id: 2, op: 'shape', type, findings, revealed });
    const masked = mask_findings(body, findings, new Set(revealed));
    const pretty = pretty_body(masked, type);
    const longest = Math.max(...pretty.split('\n').map((l) => l.length));
    if (type === 'application/json') {
      // A JSON body's lines travel, not its pretty text: the page cuts them out of the masked body.
      if (shaped.op !== 'shaped' || shaped.lines === undefined) throw new Error('no lines');
      expect({ ...shaped, lines: undefined }).toEqual({ id: 2, op: 'shaped', pretty: null, starts: line_starts(pretty), longest, json: true, lines: undefined });
      expect(new JsonPrettyText(masked, shaped.lines).whole()).toBe(pretty);
    } else {
      expect(shaped).toEqual({ id: 2, op: 'shaped', pretty: pretty === masked ? null : pretty, starts: line_starts(pretty), longest, json: false });
    }
    expect(revealed.length > 0 || !pretty.includes(AWS)).toBe(true);
    expect(state.kept).toBeNull();
  });

  it('finds in the text it keeps, narrowing as the find grows, and says when it keeps another', () => {
    const text = ['{', '  "Name": "item 1",', '  "name": "item 12",', '  "other": 12', '}', ...Array.from({ length: 200 }, (_, i) => `"f": ${i}`)].join('\n');
    const state = fresh_state();
    expect(ask(state, { id: 5, op: 'index', text: in_parts(state, 4, text, 7) })).toEqual([{ id: 5, op: 'indexed' }]);
    let id = 10;
    for (const find of ['N', 'na', 'NAME', 'name"', 'item 1', 'item 12', 'x', '']) {
      const [answer] = ask(state, { id: ++id, op: 'find', key: 5, find });
      expect(answer).toEqual({ id, op: 'found', lines: matching_line_numbers(find_index(text), find) });
    }
    ask(state, { id: 20, op: 'index', text: 'other' });
    expect(ask(state, { id: 21, op: 'find', key: 5, find: 'a' })).toEqual([{ id: 21, op: 'found', lines: null }]);
  });

  it('finds in the pretty text of a JSON body it is given, made from the body', () => {
    const body = '{"a":"Item 1","b":["item 2", {"c": "ITEM 3"}],"a":"item 4"}';
    const state = fresh_state();
    expect(ask(state, { id: 6, op: 'index', text: in_parts(state, 3, body, 5), json: true })).toEqual([{ id: 6, op: 'indexed' }]);
    const pretty = pretty_body(body, 'application/json');
    for (const find of ['item', '"c": "item 3"', '  "a"', 'ITEM 1']) {
      expect(ask(state, { id: 7, op: 'find', key: 6, find })).toEqual([{ id: 7, op: 'found', lines: matching_line_numbers(find_index(pretty), find) }]);
    }
    // Handed on, the pretty text goes to the worker that takes over, and this one keeps nothing.
    const handed: BodyQuestion[] = [];
    const printer = fresh_state();
    expect(ask(printer, { id: 8, op: 'index', text: body, json: true, hand: { port: { postMessage: (q) => handed.push(q) }, key: 8 } })).toEqual([{ id: 8, op: 'indexed' }]);
    expect(handed).toEqual([{ id: 8, op: 'index', text: pretty }]);
    expect(printer.find).toBeNull();
  });

  it('hands the pretty text it printed whole to the worker that takes over, whose finds wait for it; a JSON body’s it does not print', () => {
    const json: BodyQuestion[] = [];
    ask(fresh_state(), { id: 3, op: 'shape', type: 'application/json', text: '{"a":1}', hand: { port: { postMessage: (q) => json.push(q) }, key: 3 } });
    expect(json).toEqual([]);
    const body = '<a><b>Item 1</b><c>item 2</c></a>';
    const handed: BodyQuestion[] = [];
    const shaper = fresh_state();
    const [shaped] = ask(shaper, { id: 4, op: 'shape', type: 'application/xml', text: body, hand: { port: { postMessage: (q) => handed.push(q) }, key: 4 } });
    const pretty = pretty_body(body, 'application/xml');
    expect([shaped.op, handed]).toEqual(['shaped', [{ id: 4, op: 'index', text: pretty }]]);

    const heir = fresh_state();
    const answers = [...ask(heir, { id: 4, op: 'expect' }), ...ask(heir, { id: 5, op: 'find', key: 4, find: 'ITEM' }), ...handed.flatMap((q) => ask(heir, q))];
    expect(answers).toEqual([
      { id: 4, op: 'indexed' },
      { id: 5, op: 'found', lines: matching_line_numbers(find_index(pretty), 'item') },
    ]);
    expect((answers[1] as { lines: Uint32Array }).lines.length).toBe(2);
  });
});
