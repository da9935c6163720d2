import { describe, expect, it } from 'vitest';
import type { JsonValue } from './json_values';
import { DEFAULT_VISUALIZER_TEMPLATE, VISUALIZER_STYLE, render_template, visualizer_document } from './template';

const squash = (html: string) => html.replace(/\s+/g, '');

describe('render_template', () => {
  const cases: [string, string, JsonValue, string][] = [
    ['a path', '<b>{{user.name}}</b>', { user: { name: 'Ana' } }, '<b>Ana</b>'],
    ['"this." and "." paths', '{{this.a}}|{{.}}', 'x' as JsonValue, '|x'],
    ['values are escaped', '{{v}}', { v: '<script>alert("x")</script>&' }, '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;'],
    ['missing and null give nothing', '[{{a}}][{{b}}][{{a.b.c}}]', { b: null }, '[][][]'],
    ['numbers and booleans', '{{n}} {{t}} {{f}}', { n: 1.5, t: true, f: false }, '1.5 true false'],
    ['objects and arrays as generic text', '{{o}}|{{l}}', { o: { a: 1 }, l: [1, [2, 3], null] }, '[object Object]|1,2,3,'],
    ['a member named toString is data', '{{o}}', { o: { toString: 'x' } }, '[object Object]'],
    ['constructor is an ordinary missing name', '[{{constructor}}][{{a.constructor}}][{{__proto__}}][{{s.length}}]', { a: {}, s: 'abc' }, '[][][][]'],
    ['array elements by index', '{{l.1}}', { l: ['a', 'b'] }, 'b'],
    ['each over an array with its index', '{{#each items}}<i>{{@index}}:{{name}}</i>{{/each}}', { items: [{ name: 'a' }, { name: 'b' }] }, '<i>0:a</i><i>1:b</i>'],
    ['each over anything else renders nothing', 'x{{#each o}}y{{/each}}z', { o: { a: 1 } }, 'xz'],
    ['@root from inside a block', '{{#each l}}{{@root.k}}{{/each}}', { l: [1, 2], k: 'K' }, 'KK'],
    ['@index outside a block is empty', '[{{@index}}]', {}, '[]'],
    [
      'nested blocks of the same name',
      '{{#each rows}}[{{#each this}}{{this}}{{@index}}{{/each}}]{{/each}}',
      { rows: [['a', 'b'], ['c']] },
      '[a0b1][c0]',
    ],
    ['an unclosed block runs to the end', '<ul>{{#each l}}<li>{{this}}</li>', { l: [1, 2] }, '<ul><li>1</li><li>2</li>'],
    ['if keeps the context and index', '{{#each l}}{{#if ok}}{{@index}}{{/if}}{{/each}}', { l: [{ ok: 1 }, { ok: 0 }, { ok: 'y' }] }, '02'],
    ['if over an empty array is false', '{{#if l}}yes{{/if}}{{#if m}}no{{/if}}', { l: [0], m: [] }, 'yes'],
    ['if over an empty object is true', '{{#if o}}yes{{/if}}', { o: {} }, 'yes'],
    ['if over an empty text, false, 0 and null', '{{#if a}}1{{/if}}{{#if b}}2{{/if}}{{#if c}}3{{/if}}{{#if d}}4{{/if}}', { a: '', b: false, c: 0, d: null }, ''],
    ['another block name drops its content', 'a{{#with x}}{{x}}{{/with}}b', { x: 1 }, 'ab'],
    ['a block argument of several words', '{{#if  a   b }}yes{{/if}}', { 'a b': 1 } as JsonValue, 'yes'],
    ['a stray closing tag stands for nothing', 'a{{/each}}b', {}, 'ab'],
    ['text outside tags is copied unchanged', '<p class="x">{ {a} }</p>', {}, '<p class="x">{ {a} }</p>'],
  ];
  it.each(cases)('%s', (_name, template, data, html) => {
    expect(render_template(template, data)).toBe(html);
  });

  it('renders the default template as one row per array element', () => {
    expect(squash(render_template(DEFAULT_VISUALIZER_TEMPLATE, [10, 20]))).toBe(
      '<table><thead><tr><th>key</th><th>value</th></tr></thead><tbody><tr><td>0</td><td>10</td></tr><tr><td>1</td><td>20</td></tr></tbody></table>',
    );
  });

  it('renders an object through the default template as an empty table body', () => {
    expect(squash(render_template(DEFAULT_VISUALIZER_TEMPLATE, { a: 1 }))).toBe(
      '<table><thead><tr><th>key</th><th>value</th></tr></thead><tbody></tbody></table>',
    );
  });
});

describe('visualizer_document', () => {
  it('puts the doctype, the charset and the fixed style before the rendered template', () => {
    const doc = visualizer_document('<p>x</p>');
    expect(doc.startsWith('<!DOCTYPE html><meta charset="utf-8"><style>body{font:13px -apple-system,system-ui,sans-serif;')).toBe(true);
    expect(doc.endsWith('</style><p>x</p>')).toBe(true);
  });
});

describe('the frame style', () => {
  // A srcdoc frame inherits the page's content security policy: the style
  // applies only where the policy admits it by this hash, so a change to the
  // style needs the new hash in the policy.
  it('keeps the hash the policy admits', async () => {
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(VISUALIZER_STYLE)));
    expect(btoa(String.fromCharCode(...digest))).toBe('XOmiZ/mxmN3KhFfmKQefub/efjKtgRZIn4ZRtFlH+PU=');
  });
});
