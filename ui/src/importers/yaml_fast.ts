// A quick reader for the plain block YAML that API descriptions are written
// in: block mappings and sequences, plain and quoted scalars on one line,
// one-line flow sequences of scalars, literal block scalars and comments;
// plain and quoted scalars may run over several lines.
// Anything else (anchors, tags, folded block scalars, flow mappings,
// several documents, a repeated key, tabs) is not read here: the answer is
// then `undefined` and the `yaml` package reads the text, so what this reader
// accepts it reads exactly as that package does.

class Unsupported extends Error {}

const give_up = (): never => {
  throw new Unsupported();
};

interface Line {
  indent: number;
  text: string;
}

const NULL = /^(?:~|[Nn]ull|NULL)?$/;
const BOOL = /^(?:[Tt]rue|TRUE|[Ff]alse|FALSE)$/;
const OCT = /^0o[0-7]+$/;
const HEX = /^0x[0-9a-fA-F]+$/;
const INT = /^[-+]?[0-9]+$/;
const FLOAT_SPECIAL = /^(?:[-+]?\.(?:inf|Inf|INF)|\.nan|\.NaN|\.NAN)$/;
const FLOAT = /^[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?$/;

/** A plain scalar's value under the YAML 1.2 core schema. */
function plain_value(text: string): unknown {
  if (NULL.test(text)) return null;
  if (BOOL.test(text)) return text[0] === 't' || text[0] === 'T';
  if (OCT.test(text)) return parseInt(text.slice(2), 8);
  if (HEX.test(text)) return parseInt(text.slice(2), 16);
  if (INT.test(text)) return parseInt(text, 10);
  if (FLOAT_SPECIAL.test(text)) return text.slice(-3).toLowerCase() === 'nan' ? NaN : text[0] === '-' ? -Infinity : Infinity;
  if (FLOAT.test(text)) return parseFloat(text);
  return text;
}

/** Characters that may not begin a plain scalar here. */
const NOT_PLAIN_START = /^(?:[[\]{},#&*!|>'"%@`]|[-?:](?:\s|$))/;

/** A plain scalar as it stands in block context, its comment cut off; gives up on what it cannot be sure of. */
function plain_text(raw: string): string {
  const comment = raw.search(/\s#/);
  const text = (comment === -1 ? raw : raw.slice(0, comment)).trim();
  if (text === '' || NOT_PLAIN_START.test(text) || /:(?:\s|$)/.test(text) || text.includes('\t')) give_up();
  return text;
}

const DOUBLE_ESCAPES: Record<string, string> = { '\\': '\\', '"': '"', '/': '/', n: '\n', t: '\t', r: '\r', b: '\b', f: '\f', '0': '\0' };

/** A quoted scalar at the start of `text`: its value and what follows its closing quote. */
function quoted(text: string): { value: string; rest: string } {
  const quote = text[0];
  let value = '';
  for (let i = 1; i < text.length; i++) {
    const ch = text[i];
    if (quote === "'") {
      if (ch !== "'") value += ch;
      else if (text[i + 1] === "'") value += "'", i++;
      else return { value, rest: text.slice(i + 1) };
    } else if (ch === '"') {
      return { value, rest: text.slice(i + 1) };
    } else if (ch === '\\') {
      const next = text[i + 1] ?? '';
      if (next === 'u' && /^[0-9a-fA-F]{4}$/.test(text.slice(i + 2, i + 6))) {
        value += String.fromCharCode(parseInt(text.slice(i + 2, i + 6), 16));
        i += 5;
      } else if (Object.prototype.hasOwnProperty.call(DOUBLE_ESCAPES, next)) {
        value += DOUBLE_ESCAPES[next];
        i++;
      } else {
        give_up();
      }
    } else {
      value += ch;
    }
  }
  return give_up();
}

/** Nothing but blanks and an optional comment. */
const nothing_more = (rest: string) => /^(?:\s+#.*)?\s*$/.test(rest) && !rest.includes('\t');

/** A one-line flow sequence of scalars, or an empty flow mapping. */
function flow_value(text: string): unknown {
  if (text[0] === '{') {
    if (!/^\{\s*\}/.test(text) || !nothing_more(text.slice(text.indexOf('}') + 1))) give_up();
    return {};
  }
  const items: unknown[] = [];
  let at = 1;
  const skip_blanks = () => {
    while (text[at] === ' ') at++;
  };
  skip_blanks();
  if (text[at] === ']') return nothing_more(text.slice(at + 1)) ? items : give_up();
  for (;;) {
    skip_blanks();
    const ch = text[at];
    if (ch === "'" || ch === '"') {
      const q = quoted(text.slice(at));
      items.push(q.value);
      at = text.length - q.rest.length;
    } else {
      const end = text.slice(at).search(/[,\]]/);
      if (end <= 0) give_up();
      const item = text.slice(at, at + end).trim();
      if (item === '' || NOT_PLAIN_START.test(item) || /[:#{}[\]]/.test(item)) give_up();
      items.push(plain_value(item));
      at += end;
    }
    skip_blanks();
    if (text[at] === ']') return nothing_more(text.slice(at + 1)) ? items : give_up();
    if (text[at] !== ',') give_up();
    at++;
    skip_blanks();
    if (text[at] === ']') give_up();
  }
}

/** Where the quoted scalar that `text` opens closes, or -1. */
function closing_quote(text: string): number {
  const quote = text[0];
  for (let i = 1; i < text.length; i++) {
    if (quote === "'" && text[i] === "'") {
      if (text[i + 1] === "'") i++;
      else return i;
    } else if (quote === '"' && text[i] === '\\') i++;
    else if (quote === '"' && text[i] === '"') return i;
  }
  return -1;
}

/** Lines of a flow scalar, trimmed, joined as YAML folds them: a break between two lines is a blank, each empty line a line feed. */
function fold(lines: string[]): string {
  let out = lines[0];
  let breaks = 0;
  for (const [i, line] of lines.slice(1).entries()) {
    if (line === '' && i < lines.length - 2) {
      breaks++;
      continue;
    }
    out += breaks === 0 ? ' ' + line : '\n'.repeat(breaks) + line;
    breaks = 0;
  }
  return out;
}

/** A mapping key as the package turns it into a property name. */
function key_of(text: string): { key: string; rest: string } {
  let key: string;
  let rest: string;
  if (text[0] === "'" || text[0] === '"') {
    const q = quoted(text);
    if (!/^:(?:\s|$)/.test(q.rest)) give_up();
    key = q.value;
    rest = q.rest.slice(1);
  } else {
    const colon = text.search(/:(?:\s|$)/);
    if (colon <= 0) give_up();
    const raw = text.slice(0, colon);
    if (NOT_PLAIN_START.test(raw) || raw.startsWith('? ') || /\s#/.test(raw) || raw !== raw.trimEnd()) give_up();
    const value = plain_value(raw);
    // A key that reads as anything but a text or a plain whole number is left to the package.
    if (typeof value !== 'string' && !/^(?:0|[1-9][0-9]{0,14})$/.test(raw)) give_up();
    key = raw;
    rest = text.slice(colon + 1);
  }
  if (key === '<<' || key === '__proto__') give_up();
  return { key, rest };
}

class Reader {
  private at = 0;

  constructor(private readonly lines: string[]) {}

  /** The next line that is neither blank nor a comment, without moving past it. */
  private peek(): Line | null {
    while (this.at < this.lines.length) {
      const raw = this.lines[this.at];
      const text = raw.trimStart();
      if (text === '' || text[0] === '#') {
        this.at++;
        continue;
      }
      return { indent: raw.length - text.length, text };
    }
    return null;
  }

  document(): unknown {
    const first = this.peek();
    if (first === null) return give_up();
    if (first.text === '---') {
      if (first.indent !== 0) give_up();
      this.at++;
    }
    const top = this.peek();
    if (top === null || top.indent !== 0) return give_up();
    const value = this.block(0);
    if (this.peek() !== null) give_up();
    return value;
  }

  /** The block node whose lines start at `indent`. */
  private block(indent: number): unknown {
    const line = this.peek()!;
    if (line.text === '-' || line.text.startsWith('- ')) return this.sequence(indent);
    return this.mapping(indent);
  }

  private sequence(indent: number): unknown[] {
    const items: unknown[] = [];
    for (let line = this.peek(); line !== null && line.indent === indent && (line.text === '-' || line.text.startsWith('- ')); line = this.peek()) {
      const rest = line.text.slice(1);
      const content = rest.trimStart();
      if (content === '' || content[0] === '#') {
        if (content !== '' && !nothing_more(rest)) give_up();
        this.at++;
        items.push(this.nested(indent, false));
      } else {
        // The item's content stands where it begins, as if on a line of its own.
        const column = indent + 1 + (rest.length - content.length);
        this.lines[this.at] = ' '.repeat(column) + content;
        if (content === '-' || content.startsWith('- ') || this.is_entry(content)) items.push(this.block(column));
        else items.push(this.inline_value(content, indent));
      }
    }
    this.after_node(indent);
    return items;
  }

  private is_entry(text: string): boolean {
    if (text[0] === "'" || text[0] === '"') {
      try {
        return /^:(?:\s|$)/.test(quoted(text).rest);
      } catch (e) {
        if (e instanceof Unsupported) return false;
        throw e;
      }
    }
    return !/^[[{|>]/.test(text) && /:(?:\s|$)/.test(text.split(/\s#/)[0]);
  }

  private mapping(indent: number): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    for (let line = this.peek(); line !== null && line.indent === indent; line = this.peek()) {
      if (line.text === '-' || line.text.startsWith('- ')) give_up();
      const { key, rest } = key_of(line.text);
      if (Object.prototype.hasOwnProperty.call(out, key)) give_up();
      const content = rest.trimStart();
      if (content === '' || content[0] === '#') {
        if (content !== '' && !nothing_more(rest)) give_up();
        this.at++;
        out[key] = this.nested(indent, true);
      } else {
        out[key] = this.inline_value(content, indent);
      }
    }
    this.after_node(indent);
    return out;
  }

  /** What follows a key or a dash with nothing after it: a deeper block, a sequence at the key's own indent, or null. */
  private nested(indent: number, in_mapping: boolean): unknown {
    const next = this.peek();
    if (next === null) return null;
    if (next.indent > indent) return this.block(next.indent);
    if (in_mapping && next.indent === indent && (next.text === '-' || next.text.startsWith('- '))) return this.sequence(indent);
    return null;
  }

  /** A value written on the line of its key or dash, and the lines that continue it; the lines are consumed. */
  private inline_value(content: string, indent: number): unknown {
    this.at++;
    let value: unknown;
    if (content[0] === '|') value = this.literal(content, indent);
    else if (content[0] === '[' || content[0] === '{') value = flow_value(content);
    else if (content[0] === "'" || content[0] === '"') value = this.quoted_lines(content, indent);
    else value = this.plain_lines(content, indent);
    // A deeper line after a value would continue it or be out of place.
    const next = this.peek();
    if (next !== null && next.indent > indent) give_up();
    return value;
  }

  /**
   * The continuation lines of a scalar: the raw lines from here that are blank
   * or deeper than `indent`, up to the first that is neither; blank lines at
   * the end are left unread.
   */
  private continuation(indent: number, stop_at_comment: boolean): string[] {
    const taken: string[] = [];
    let end = this.at;
    for (let i = this.at; i < this.lines.length; i++) {
      const raw = this.lines[i];
      const text = raw.trim();
      if (text === '') {
        taken.push('');
        continue;
      }
      if (raw.length - raw.trimStart().length <= indent || (stop_at_comment && text[0] === '#')) break;
      taken.push(text);
      end = i + 1;
    }
    taken.length = end - this.at;
    this.at = end;
    return taken;
  }

  /** A plain scalar, folded over its continuation lines. */
  private plain_lines(content: string, indent: number): unknown {
    const first = plain_text(content);
    if (/\s#/.test(content)) return plain_value(first);
    const more = this.continuation(indent, true);
    if (more.length === 0) return plain_value(first);
    for (const line of more) if (line !== '' && (/:(?:\s|$)|\s#/.test(line) || line === '-' || line.startsWith('- '))) give_up();
    return fold([first, ...more]);
  }

  /** A quoted scalar, folded over its continuation lines up to its closing quote. */
  private quoted_lines(content: string, indent: number): string {
    const quote = content[0];
    let text = content;
    let close = closing_quote(text);
    while (close === -1) {
      if (this.at >= this.lines.length) give_up();
      const raw = this.lines[this.at];
      if (raw.trim() !== '' && raw.length - raw.trimStart().length <= indent) give_up();
      text += '\n' + raw;
      this.at++;
      close = closing_quote(text);
    }
    if (!nothing_more(text.slice(close + 1))) give_up();
    const inner = text.slice(1, close);
    if (!inner.includes('\n')) return quoted(text).value;
    const lines = inner.split('\n');
    if (quote === '"' && lines.some((l, i) => i < lines.length - 1 && /\\\s*$/.test(l))) give_up();
    return quoted(quote + fold(lines.map((l, i) => (i === 0 ? l.trimEnd() : i === lines.length - 1 ? l.trimStart() : l.trim()))) + quote).value;
  }

  /** A literal block scalar (`|` or `|-`) whose lines are deeper than `indent`. */
  private literal(header: string, indent: number): string {
    const m = /^\|(-?)(\s+#.*)?\s*$/.exec(header);
    if (m === null) give_up();
    const strip = m![1] === '-';
    const taken: string[] = [];
    let content_indent = -1;
    while (this.at < this.lines.length) {
      const raw = this.lines[this.at];
      const text = raw.trimStart();
      const spaces = raw.length - text.length;
      if (text === '') {
        // A blank line before the first content line may not be deeper than it; left to the package.
        if (content_indent === -1 && spaces > indent + 1) give_up();
        taken.push(content_indent === -1 ? '' : raw.slice(content_indent));
        this.at++;
        continue;
      }
      if (content_indent === -1) {
        if (spaces <= indent) break;
        content_indent = spaces;
      }
      if (spaces < content_indent) break;
      taken.push(raw.slice(content_indent));
      this.at++;
    }
    // Blank lines at the end belong to the chomping, and to no line.
    let last = taken.length - 1;
    while (last >= 0 && taken[last].trim() === '') last--;
    if (last < 0) return '';
    const body = taken.slice(0, last + 1).join('\n');
    // Trailing blank lines go back to the reader, which skips them.
    this.at -= taken.length - 1 - last;
    return strip ? body : body + '\n';
  }

  /** After a node at `indent`, the next line must close it: at a lower indent, or nothing. */
  private after_node(indent: number): void {
    const next = this.peek();
    if (next !== null && next.indent > indent) give_up();
  }
}

/** The text read as YAML when it is written in the plain block form this reader knows, else `undefined`. */
export function read_plain_yaml(text: string): unknown {
  if (text.includes('\t') || /\r(?!\n)/.test(text) || text.charCodeAt(0) === 0xfeff) return undefined;
  const lines = text.replace(/\r\n/g, '\n').split('\n');
  if (lines.some((l) => /^(?:%|\.\.\.|---.)/.test(l) || l.trimStart().startsWith('---'))) {
    // Only a first line "---" is read here; directives, several documents and the end marker are the package's.
    const markers = lines.filter((l) => l.trimStart().startsWith('---') || /^(?:%|\.\.\.)/.test(l));
    if (markers.length !== 1 || markers[0] !== '---') return undefined;
  }
  try {
    return new Reader(lines).document();
  } catch (e) {
    if (e instanceof Unsupported) return undefined;
    throw e;
  }
}
