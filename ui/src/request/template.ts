// The visualizer's templates: double-brace tags over a JSON value, with
// each-blocks and if-blocks. Every value is escaped before it enters the HTML.
import { follow_path, value_text, type JsonValue } from './json_values';

export const DEFAULT_VISUALIZER_TEMPLATE = [
  '<table>',
  '  <thead><tr><th>key</th><th>value</th></tr></thead>',
  '  <tbody>',
  '  {{#each this}}',
  '    <tr><td>{{@index}}</td><td>{{this}}</td></tr>',
  '  {{/each}}',
  '  </tbody>',
  '</table>',
].join('\n');

/** The fixed style of the visualizer's frame. */
export const VISUALIZER_STYLE =
  'body{font:13px -apple-system,system-ui,sans-serif;color:#1a1a1a;margin:10px}' +
  'table{border-collapse:collapse;width:100%}' +
  'th,td{border:1px solid #ddd;padding:5px 8px;text-align:left;font-size:12px}' +
  'th{background:#f4f4f5}';

/** The whole document the frame shows around a rendered template. */
export function visualizer_document(rendered: string): string {
  return `<!DOCTYPE html><meta charset="utf-8"><style>${VISUALIZER_STYLE}</style>${rendered}`;
}

export function escape_html_value(value: unknown): string {
  return value_text(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

interface Scope {
  context: unknown;
  root: unknown;
  index: number | null;
}

interface Tag {
  start: number;
  end: number;
  mark: '' | '#' | '/';
  body: string;
}

function tags_of(template: string): Tag[] {
  return Array.from(template.matchAll(/\{\{([#/]?)([^}]+)\}\}/g), (m) => ({
    start: m.index ?? 0,
    end: (m.index ?? 0) + m[0].length,
    mark: m[1] as Tag['mark'],
    body: m[2],
  }));
}

/** The value at a path: "this" or "." is the context, "@root." reads from the root, anything else from the context. */
export function value_at(path: string, scope: Scope): unknown {
  const p = path.trim();
  if (p === 'this' || p === '.') return scope.context;
  if (p.startsWith('@root.')) return follow_path(scope.root, p.slice('@root.'.length).split('.'));
  const rest = p.startsWith('this.') ? p.slice('this.'.length) : p;
  return follow_path(scope.context, rest.split('.'));
}

export function is_truthy(value: unknown): boolean {
  if (Array.isArray(value)) return value.length > 0;
  return value !== false && value !== 0 && value !== '' && value !== null && value !== undefined;
}

function block_parts(body: string): { name: string; argument: string } {
  const words = body.trim().split(/\s+/);
  return { name: words[0], argument: words.slice(1).join(' ') };
}

/** The index of the tag that closes the block opened at tags[open], or -1 when it is never closed. */
function closing_tag(tags: Tag[], open: number, name: string): number {
  let depth = 1;
  for (let i = open + 1; i < tags.length; i++) {
    const t = tags[i];
    if (t.mark === '#' && block_parts(t.body).name === name) depth++;
    else if (t.mark === '/' && t.body === name && --depth === 0) return i;
  }
  return -1;
}

function render_block(name: string, argument: string, inner: string, scope: Scope): string {
  const value = value_at(argument, scope);
  if (name === 'each') {
    if (!Array.isArray(value)) return '';
    return value.map((element, index) => render(inner, { context: element, root: scope.root, index })).join('');
  }
  if (name === 'if') return is_truthy(value) ? render(inner, scope) : '';
  return '';
}

function render(template: string, scope: Scope): string {
  const tags = tags_of(template);
  let out = '';
  let at = 0;
  let i = 0;
  while (i < tags.length) {
    const tag = tags[i];
    out += template.slice(at, tag.start);
    if (tag.mark === '#') {
      const { name, argument } = block_parts(tag.body);
      const close = closing_tag(tags, i, name);
      const inner_end = close < 0 ? template.length : tags[close].start;
      out += render_block(name, argument, template.slice(tag.end, inner_end), scope);
      at = close < 0 ? template.length : tags[close].end;
      i = close < 0 ? tags.length : close + 1;
      continue;
    }
    // A closing tag without its opening one stands for nothing.
    if (tag.mark === '') out += tag.body.trim() === '@index' ? (scope.index === null ? '' : String(scope.index)) : escape_html_value(value_at(tag.body, scope));
    at = tag.end;
    i++;
  }
  return out + template.slice(at);
}

/** Renders a template with the data as both the context and the root. */
export function render_template(template: string, data: JsonValue): string {
  return render(template, { context: data, root: data, index: null });
}
