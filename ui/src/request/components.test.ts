// The Markdown and Visualizer components, rendered to markup.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { Markdown } from './Markdown';
import { Visualizer } from './Visualizer';
import type { JsonValue } from './json_values';

const markdown = (text: string) => renderToStaticMarkup(createElement(Markdown, { text }));
const visualizer = (data: JsonValue, template: string) =>
  renderToStaticMarkup(createElement(Visualizer, { data, template, onTemplateChange: () => {} }));

/** The document a frame shows, as its srcdoc attribute holds it. */
function frame_document(html: string): string {
  const m = /<iframe[^>]* srcDoc="([^"]*)"/i.exec(html) ?? /<iframe[^>]* srcdoc="([^"]*)"/i.exec(html);
  if (m === null) throw new Error('no frame');
  return m[1].replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&#x27;/g, "'").replace(/&amp;/g, '&');
}

describe('Markdown', () => {
  it('shows a script tag as text inside its area', () => {
    const html = markdown('# Docs\n<script>alert(1)</script>');
    expect(html).toBe('<div class="mdbody"><h1>Docs</h1>\n<p>&lt;script&gt;alert(1)&lt;/script&gt;</p></div>');
    expect(html).not.toContain('<script');
  });
});

describe('Visualizer', () => {
  it('renders the template in a frame with no sandbox permissions', () => {
    const html = visualizer({ name: '<b>x</b>' }, '<p>{{name}}</p>');
    const frame = /<iframe[^>]*>/.exec(html)?.[0] ?? '';
    expect(frame).toContain('title="Visualization"');
    expect(frame).toMatch(/ sandbox=""/);
    expect(frame).toContain('min-height:240px');
    const doc = frame_document(html);
    expect(doc.startsWith('<!DOCTYPE html><meta charset="utf-8"><style>')).toBe(true);
    expect(doc.endsWith('</style><p>&lt;b&gt;x&lt;/b&gt;</p>')).toBe(true);
  });

  it('uses the default template and opens the template area when the request has none', () => {
    const html = visualizer([7], '  ');
    expect(frame_document(html)).toMatch(/<td>0<\/td><td>7<\/td>/);
    expect(html).toContain('<textarea');
    expect(html).toContain('Render the JSON response through a template ({{path}}, {{#each}}, {{#if}}). Save to keep it.');
  });

  it('keeps the template area closed when the request has a template', () => {
    expect(visualizer([7], '{{this}}')).not.toContain('<textarea');
  });
});
