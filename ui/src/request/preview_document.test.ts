import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { PREVIEW_CHARS, preview_document, preview_note } from './preview_document';
import { HtmlPreview } from './ResponsePane';

/** An SVG whose every level holds ten `<use>` of the level below: 10^levels copies of one shape. */
export function use_bomb(levels: number): string {
  const groups = [`<g id="l0"><rect width="1" height="1"/></g>`];
  for (let i = 1; i <= levels; i++) {
    groups.push(`<g id="l${i}">${Array.from({ length: 10 }, () => `<use href="#l${i - 1}"/>`).join('')}</g>`);
  }
  return `<!doctype html><svg width="100" height="100"><defs>${groups.join('')}</defs><use href="#l${levels}"/></svg>`;
}

// Every start tag the HTML tokenizer would name "use", in the shape it reads them.
const USE_START = /<use[\t\n\f\r />]/i;

describe('preview_document', () => {
  it('draws no <use> of a bomb, and says how many it left out', () => {
    const bomb = use_bomb(6);
    expect(bomb.length).toBeLessThan(1300);
    const doc = preview_document(bomb);
    expect(USE_START.test(doc.html)).toBe(false);
    expect(doc.usesLeftOut).toBe(61);
    expect(doc.cut).toBeNull();
    expect(doc.html).toContain('<rect width="1" height="1"/>');
    expect(preview_note(doc)).toBe('61 SVG <use> elements are not drawn in the preview.');
  });

  it.each([
    ['lower case', '<svg><use href="#a"/></svg>', '<svg><x-use href="#a"/></svg>', 1],
    ['any case, with an end tag', '<svg><UsE\nhref="#a"></uSE></svg>', '<svg><x-use\nhref="#a"></x-use></svg>', 1],
    ['right before a slash or ">"', '<use/><use>', '<x-use/><x-use>', 2],
    ['a longer name is another element', '<user>a</user><useful/>', '<user>a</user><useful/>', 0],
    ['a blank after "<" makes text', '< use>', '< use>', 0],
    ['inside a declarative shadow root', '<template shadowrootmode="open"><svg><use href="#x"/></svg></template>', '<template shadowrootmode="open"><svg><x-use href="#x"/></svg></template>', 1],
  ])('renames %s', (_name, body, html, left) => {
    const doc = preview_document(body);
    expect(doc.html).toBe(html);
    expect(doc.usesLeftOut).toBe(left);
  });

  it('keeps a body up to the limit whole and cuts a longer one with a note', () => {
    const whole = 'a'.repeat(PREVIEW_CHARS);
    expect(preview_document(whole)).toEqual({ html: whole, cut: null, usesLeftOut: 0 });
    expect(preview_note(preview_document(whole))).toBeNull();
    const long = preview_document(`${whole}b`);
    expect(long.html).toBe(whole);
    expect(long.cut).toEqual([PREVIEW_CHARS, PREVIEW_CHARS + 1]);
    expect(preview_note(long)).toBe('The preview shows the first 524,288 of 524,289 characters. Source shows the whole body.');
  });

  it('never cuts a character in half', () => {
    const body = `${'a'.repeat(PREVIEW_CHARS - 1)}😀tail`;
    const doc = preview_document(body);
    expect(doc.html).toBe('a'.repeat(PREVIEW_CHARS - 1));
    expect(doc.cut).toEqual([PREVIEW_CHARS - 1, body.length]);
  });
});

describe('the HTML preview of the response pane', () => {
  it('frames the bounded document with every sandbox restriction', () => {
    const html = renderToStaticMarkup(createElement(HtmlPreview, { masked: use_bomb(3) }));
    const frame = /<iframe[^>]*>/.exec(html)?.[0] ?? '';
    expect(frame).toContain('title="HTML preview"');
    expect(frame).toMatch(/ sandbox=""/);
    expect(frame).toContain('&lt;x-use href=');
    expect(frame).not.toContain('&lt;use ');
    expect(html).toContain('31 SVG &lt;use&gt; elements are not drawn in the preview.');
  });

  it('adds no note to a page it draws whole', () => {
    expect(renderToStaticMarkup(createElement(HtmlPreview, { masked: '<p>hi</p>' }))).not.toContain('previewnote');
  });
});
