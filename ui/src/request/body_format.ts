// Pretty printing of a response body by its Content-Type: JSON, XML or HTML,
// and server-sent events.
import { parse_json, pretty_json } from './json_values';

/** The media type of a Content-Type value: the part before ";", trimmed, in lower case. */
export function media_type(content_type: string | null | undefined): string {
  return (content_type ?? '').split(';')[0].trim().toLowerCase();
}

export function is_event_stream(content_type: string | null | undefined): boolean {
  return media_type(content_type) === 'text/event-stream';
}

function event_line(block: string): string | null {
  const lines = block.split(/\r?\n/);
  const event = lines.find((l) => l.startsWith('event:'));
  const data = lines.filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trim());
  if (event === undefined && data.length === 0) return null;
  const joined = data.join(' ');
  return event === undefined ? joined : `${event.slice(6).trim()}: ${joined}`;
}

/**
 * One line per event: "name: data", or the data alone. Unless the text is
 * complete its last block is left out, since it may still be arriving.
 */
export function parse_sse_events(text: string, complete: boolean): string[] {
  const blocks = text.split(/\r?\n\r?\n/);
  if (!complete) blocks.pop();
  return blocks.map(event_line).filter((line): line is string => line !== null);
}

function is_opening_line(line: string): boolean {
  if (!line.startsWith('<') || line.startsWith('</')) return false;
  if (line.startsWith('<?') || line.startsWith('<!')) return false;
  if (line.endsWith('/>')) return false;
  return !/^<[^>]*>[^<]*<\/[^>]*>$/.test(line);
}

/** One tag per line, indented two blanks per level of nesting. */
export function indent_xml(text: string): string {
  const out: string[] = [];
  let depth = 0;
  for (const raw of text.replace(/>\s*</g, '>\n<').split('\n')) {
    const line = raw.trim();
    if (line === '') continue;
    if (line.startsWith('</')) depth = Math.max(0, depth - 1);
    out.push('  '.repeat(depth) + line);
    if (is_opening_line(line)) depth++;
  }
  return out.join('\n');
}

/** Whether pretty_body prints the text as JSON (when it parses). */
export function printed_as_json(text: string, content_type: string | null | undefined): boolean {
  const type = (content_type ?? '').toLowerCase();
  return !is_event_stream(type) && (type.includes('json') || (type === '' && /^\s*[[{]/.test(text)));
}

export function pretty_body(text: string, content_type: string | null | undefined): string {
  const type = (content_type ?? '').toLowerCase();
  if (is_event_stream(type)) {
    const lines = parse_sse_events(text, true);
    return lines.length > 0 ? lines.join('\n') : text;
  }
  if (printed_as_json(text, type)) {
    const parsed = parse_json(text);
    return parsed.ok ? pretty_json(parsed.value) : text;
  }
  if (type.includes('xml') || type.includes('html') || /^\s*<\??[A-Za-z!]/.test(text)) {
    try {
      return indent_xml(text);
    } catch {
      return text;
    }
  }
  return text;
}
