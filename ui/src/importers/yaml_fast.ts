// A quick reader for the plain block YAML that API descriptions are written
// in: block mappings and sequences, plain and quoted scalars, flow sequences
// and mappings (nested, over several lines, of scalars that stand on one
// line), literal and folded block scalars with every chomping and indentation
// indicator, explicit `? ` keys, anchors and their aliases, and comments;
// plain and quoted scalars may run over several lines, a double-quoted one
// with escaped line breaks, and a scalar or a flow collection may start on
// the line after its key or dash. Anything else (tags, several documents, a
// repeated key, tabs, comments inside a flow collection) is not read here:
// the answer is then `undefined` and the `yaml` package reads the text, so
// what this reader accepts it reads exactly as that package does.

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
/** The characters a plain scalar that is not a text can begin with (or it is empty). */
const NOT_TEXT_START = /^(?:$|[-+.~0-9nNtTfF])/;

function plain_value(text: string): unknown {
  if (!NOT_TEXT_START.test(text)) return text;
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

const DOUBLE_ESCAPES: Record<string, string> = {
  '0': '\0',
  a: '\x07',
  b: '\b',
  e: '\x1b',
  f: '\f',
  n: '\n',
  r: '\r',
  t: '\t',
  v: '\v',
  N: '\u0085',
  _: '\u00a0',
  L: '\u2028',
  P: '\u2029',
  ' ': ' ',
  '"': '"',
  '/': '/',
  '\\': '\\',
};

const HEX_ESCAPE_LENGTH: Record<string, number> = { x: 2, u: 4, U: 8 };

/** The character a `\\x`, `\\u` or `\\U` escape at `at` (its letter) writes, and the escape's length after the backslash. */
function hex_escape(text: string, at: number): { char: string; length: number } {
  const length = HEX_ESCAPE_LENGTH[text[at]];
  const digits = text.slice(at + 1, at + 1 + length);
  if (digits.length !== length || !/^[0-9a-fA-F]+$/.test(digits)) give_up();
  const code = parseInt(digits, 16);
  if (code > 0x10ffff) give_up();
  return { char: String.fromCodePoint(code), length: length + 1 };
}

/**
 * The value of a double-quoted scalar whose source (quotes included) may run
 * over several lines: a line break folds to a blank, empty lines to line feeds,
 * blanks around a break go, and an escaped break joins the lines.
 */
function double_quoted_value(source: string): string {
  let out = '';
  const end = source.length - 1;
  for (let i = 1; i < end; i++) {
    const ch = source[i];
    if (ch === '\n') {
      let breaks = '';
      while (i + 1 < end && (source[i + 1] === ' ' || source[i + 1] === '\n')) {
        if (source[i + 1] === '\n') breaks += '\n';
        i++;
      }
      out += breaks === '' ? ' ' : breaks;
    } else if (ch === '\\') {
      const next = source[++i];
      if (Object.prototype.hasOwnProperty.call(DOUBLE_ESCAPES, next)) {
        out += DOUBLE_ESCAPES[next];
      } else if (next === '\n') {
        while (source[i + 1] === ' ') i++;
      } else if (Object.prototype.hasOwnProperty.call(HEX_ESCAPE_LENGTH, next)) {
        const escape = hex_escape(source, i);
        out += escape.char;
        i += escape.length - 1;
      } else {
        give_up();
      }
    } else if (ch === ' ') {
      let last = i;
      while (source[last + 1] === ' ') last++;
      if (source[last + 1] !== '\n') out += source.slice(i, last + 1);
      i = last;
    } else {
      out += ch;
    }
  }
  return out;
}

/** A quoted scalar at the start of `text`: its value and what follows its closing quote. */
function quoted(text: string): { value: string; rest: string } {
  const quote = text[0];
  // Most quoted scalars hold no escape: their text as it stands.
  const close = text.indexOf(quote, 1);
  const escape = quote === "'" ? close + 1 : text.indexOf('\\', 1);
  if (close !== -1 && (quote === "'" ? text[escape] !== "'" : escape === -1 || escape > close)) {
    return { value: text.slice(1, close), rest: text.slice(close + 1) };
  }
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
      if (Object.prototype.hasOwnProperty.call(DOUBLE_ESCAPES, next)) {
        value += DOUBLE_ESCAPES[next];
        i++;
      } else if (Object.prototype.hasOwnProperty.call(HEX_ESCAPE_LENGTH, next)) {
        const escape = hex_escape(text, i + 1);
        value += escape.char;
        i += escape.length;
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

/**
 * Finds where the flow collection that a text opens ends, fed its lines one
 * at a time. Gives up on what this reader leaves to the package inside one:
 * a comment, or a quoted scalar over several lines.
 */
class FlowEnd {
  private depth = 0;

  /** Just after the closing bracket in this line, or -1 while the collection is still open. */
  in(line: string): number {
    for (let i = 0; i < line.length; i++) {
      const ch = line[i];
      const after_blank = i === 0 || line[i - 1] === ' ';
      if ((ch === '"' || ch === "'") && (after_blank || /[[{,:]/.test(line[i - 1]))) {
        const close = closing_quote(line.slice(i));
        if (close === -1) give_up();
        i += close;
      } else if (ch === '#' && after_blank) {
        give_up();
      } else if (ch === '[' || ch === '{') {
        this.depth++;
      } else if ((ch === ']' || ch === '}') && --this.depth === 0) {
        return i + 1;
      }
    }
    return -1;
  }
}

/** The characters that end a plain scalar in a flow collection. */
const FLOW_INDICATOR = /[,[\]{}]/;

/**
 * A flow collection's text (it may run over lines): sequences and mappings,
 * nested, of quoted and plain scalars that stand on one line. Gives up on the
 * rest (an empty value, a key without one, a pair inside a sequence, a plain
 * scalar over several lines, anchors, tags, a repeated key).
 */
class FlowReader {
  private at = 0;

  constructor(private readonly text: string) {}

  value(): unknown {
    const v = this.node();
    this.blanks();
    if (this.at !== this.text.length) give_up();
    return v;
  }

  private blanks(): void {
    while (this.text[this.at] === ' ' || this.text[this.at] === '\n') this.at++;
  }

  private node(): unknown {
    this.blanks();
    const ch = this.text[this.at];
    if (ch === '[') return this.sequence();
    if (ch === '{') return this.mapping();
    if (ch === '"' || ch === "'") return this.quoted_scalar();
    return plain_value(this.plain());
  }

  private quoted_scalar(): string {
    const q = quoted(this.text.slice(this.at));
    this.at = this.text.length - q.rest.length;
    return q.value;
  }

  /** A plain scalar up to where it ends in a flow collection. */
  private plain(): string {
    const from = this.at;
    for (; this.at < this.text.length; this.at++) {
      const ch = this.text[this.at];
      if (ch === '\n' || FLOW_INDICATOR.test(ch)) break;
      if (ch === ':' && /^(?:[\s,[\]{}]|$)/.test(this.text.slice(this.at + 1, this.at + 2))) break;
      if (ch === '#' && this.text[this.at - 1] === ' ') give_up();
    }
    const text = this.text.slice(from, this.at).trim();
    if (text === '' || NOT_PLAIN_START.test(text)) give_up();
    return text;
  }

  /** After an entry: a comma (and perhaps the end right after it) or the end; true at the end. */
  private next_entry(close: string): boolean {
    this.blanks();
    if (this.text[this.at] === close) {
      this.at++;
      return true;
    }
    if (this.text[this.at] !== ',') give_up();
    this.at++;
    this.blanks();
    if (this.text[this.at] !== close) return false;
    this.at++;
    return true;
  }

  private sequence(): unknown[] {
    const items: unknown[] = [];
    this.at++;
    this.blanks();
    if (this.text[this.at] === ']') {
      this.at++;
      return items;
    }
    do items.push(this.node());
    while (!this.next_entry(']'));
    return items;
  }

  private mapping(): Record<string, unknown> {
    const out: Record<string, unknown> = {};
    this.at++;
    this.blanks();
    if (this.text[this.at] === '}') {
      this.at++;
      return out;
    }
    do {
      this.blanks();
      const quoted_key = this.text[this.at] === '"' || this.text[this.at] === "'";
      const key = quoted_key ? this.quoted_scalar() : property_name(plain_value(this.plain()));
      while (this.text[this.at] === ' ') this.at++;
      if (this.text[this.at] !== ':' || key === '<<' || key === '__proto__' || Object.prototype.hasOwnProperty.call(out, key)) give_up();
      this.at++;
      this.blanks();
      if (this.text[this.at] === ',' || this.text[this.at] === '}') give_up();
      out[key] = this.node();
    } while (!this.next_entry('}'));
    return out;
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

/** A plain scalar's value as the package turns it into a property name. */
function property_name(value: unknown): string {
  return value === null ? '' : String(value);
}

/** A scalar key on one line (quoted, or plain up to where it ends) as a property name. */
function scalar_key(text: string): string {
  if (text[0] === "'" || text[0] === '"') {
    const q = quoted(text);
    if (!nothing_more(q.rest)) give_up();
    return q.value;
  }
  const raw = text.trimEnd();
  if (raw === '' || NOT_PLAIN_START.test(raw) || /:(?:\s|$)|\s#/.test(raw)) give_up();
  return property_name(plain_value(raw));
}

/** A mapping key as the package turns it into a property name, and what follows its colon. */
function key_of(text: string): { key: string; rest: string } {
  let key: string;
  let rest: string;
  if (text[0] === "'" || text[0] === '"') {
    const q = quoted(text);
    const colon = /^ *:(?:\s|$)/.exec(q.rest);
    if (colon === null) give_up();
    key = q.value;
    rest = q.rest.slice(colon![0].indexOf(':') + 1);
  } else {
    const colon = text.search(/:(?:\s|$)/);
    if (colon <= 0) give_up();
    const raw = text.slice(0, colon).trimEnd();
    if (raw === '' || NOT_PLAIN_START.test(raw) || /\s#/.test(raw)) give_up();
    key = property_name(plain_value(raw));
    rest = text.slice(colon + 1);
  }
  if (key === '<<' || key === '__proto__') give_up();
  return { key, rest };
}

const leading_spaces = (raw: string): number => {
  let n = 0;
  while (raw.charCodeAt(n) === 32) n++;
  return n;
};

/**
 * The value of a block scalar from its lines (after its header, up to where
 * it ends): the indentation of its first content line (or `base` when
 * `explicit`) taken off every line; a folded one joins its lines, but for the
 * more-indented ones and empty lines; the final line breaks as `chomp` says.
 */
function block_value(lines: string[], folded: boolean, base: number, explicit: boolean, chomp: string): string {
  let chomp_start = lines.length;
  while (chomp_start > 0 && leading_spaces(lines[chomp_start - 1]) === lines[chomp_start - 1].length) chomp_start--;
  if (chomp_start === 0) return chomp === '+' && lines.length > 0 ? '\n'.repeat(Math.max(1, lines.length - 1)) : '';
  let trim = base;
  let content_start = 0;
  for (let i = 0; i < chomp_start; i++) {
    const spaces = leading_spaces(lines[i]);
    if (spaces === lines[i].length) {
      if (!explicit && spaces > trim) trim = spaces;
      continue;
    }
    // Leading empty lines deeper than the content want an indentation indicator: the package's error.
    if (spaces < trim) give_up();
    if (!explicit) trim = spaces;
    content_start = i;
    break;
  }
  for (let i = lines.length - 1; i >= chomp_start; i--) if (lines[i].length > trim) chomp_start = i + 1;
  let value = '';
  for (let i = 0; i < content_start; i++) value += lines[i].slice(trim) + '\n';
  let sep = '';
  let more_indented = false;
  for (let i = content_start; i < chomp_start; i++) {
    const raw = lines[i];
    const spaces = leading_spaces(raw);
    const empty = spaces === raw.length;
    if (!empty && spaces < trim) give_up();
    if (!folded) {
      value += sep + raw.slice(trim);
      sep = '\n';
    } else if (spaces > trim) {
      if (sep === ' ') sep = '\n';
      else if (!more_indented && sep === '\n') sep = '\n\n';
      value += sep + raw.slice(trim);
      sep = '\n';
      more_indented = true;
    } else if (empty) {
      if (sep === '\n') value += '\n';
      else sep = '\n';
    } else {
      value += sep + raw.slice(trim);
      sep = ' ';
      more_indented = false;
    }
  }
  if (chomp === '+') {
    for (let i = chomp_start; i < lines.length; i++) value += '\n' + lines[i].slice(trim);
    if (!value.endsWith('\n')) value += '\n';
  } else if (chomp === '') {
    value += '\n';
  }
  return value;
}

const MAX_ALIASES = 100;

class Reader {
  private at = 0;

  /** The anchors met so far, by name (each with how often it was used), and how many aliases were read. */
  private readonly anchors = new Map<string, { value: unknown; holds_aliases: boolean; uses: number }>();
  private alias_uses = 0;

  /** The line `peek` last found, and where: lines are peeked several times over. */
  private peeked: Line | null = null;
  private peeked_at = -1;

  constructor(private readonly lines: string[]) {}

  /** The next line that is neither blank nor a comment, without moving past it. */
  private peek(): Line | null {
    if (this.peeked_at === this.at) return this.peeked;
    while (this.at < this.lines.length) {
      const raw = this.lines[this.at];
      const indent = leading_spaces(raw);
      if (indent === raw.length || raw.charCodeAt(indent) === 35 /* # */) {
        this.at++;
        continue;
      }
      this.peeked = { indent, text: indent === 0 ? raw : raw.slice(indent) };
      this.peeked_at = this.at;
      return this.peeked;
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
        if (content === '-' || content.startsWith('- ') || this.is_entry(content)) items.push(this.compact_block(indent, rest, content));
        else items.push(this.value_of(content, indent, false));
      }
    }
    this.after_node(indent);
    return items;
  }

  /** A block that begins on the line of a dash or of an explicit key's colon: its content stands where it begins, as if on a line of its own. */
  private compact_block(indent: number, rest: string, content: string): unknown {
    const column = indent + 1 + (rest.length - content.length);
    this.lines[this.at] = ' '.repeat(column) + content;
    this.peeked_at = -1;
    return this.block(column);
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
      const explicit = line.text.startsWith('? ');
      const { key, rest } = explicit ? this.explicit_key(line) : key_of(line.text);
      if (Object.prototype.hasOwnProperty.call(out, key)) give_up();
      const content = rest.trimStart();
      if (content === '' || content[0] === '#') {
        if (content !== '' && !nothing_more(rest)) give_up();
        this.at++;
        out[key] = this.nested(indent, !explicit);
      } else if (explicit && (content === '-' || content.startsWith('- ') || this.is_entry(content))) {
        out[key] = this.compact_block(indent, rest, content);
      } else {
        out[key] = this.value_of(content, indent, true);
      }
    }
    this.after_node(indent);
    return out;
  }

  /**
   * An explicit key: a scalar on the line of its "? ", then a line at the same
   * indent that begins with ":"; what follows that colon is the value.
   */
  private explicit_key(line: Line): { key: string; rest: string } {
    const key = scalar_key(line.text.slice(2).trimStart());
    if (key === '<<' || key === '__proto__') give_up();
    this.at++;
    const colon = this.peek();
    if (colon === null || colon.indent !== line.indent || !/^:(?:\s|$)/.test(colon.text)) return give_up();
    return { key, rest: colon.text.slice(1) };
  }

  /** What follows a key or a dash with nothing after it: a deeper block, a sequence at the key's own indent, or null. */
  private nested(indent: number, in_mapping: boolean): unknown {
    const next = this.peek();
    if (next === null) return null;
    if (next.indent > indent) {
      const text = next.text;
      if (text === '-' || text.startsWith('- ') || text.startsWith('? ') || this.is_entry(text)) return this.block(next.indent);
      // A scalar or a flow collection on the lines after its key or dash.
      if (/^[&*!|>]/.test(text)) give_up();
      return this.inline_value(text, indent);
    }
    if (in_mapping && next.indent === indent && (next.text === '-' || next.text.startsWith('- '))) return this.sequence(indent);
    return null;
  }

  /** The value written after a key or a dash: an anchor before it is recorded, an alias is the value it names. */
  private value_of(content: string, indent: number, in_mapping: boolean): unknown {
    if (content[0] === '*') return this.alias(content, indent);
    if (content[0] !== '&') return this.inline_value(content, indent);
    const m = /^&([^\s[\]{},]+)/.exec(content);
    if (m === null) return give_up();
    const rest = content.slice(m[0].length);
    const after = rest.trimStart();
    if (after !== '' && after === rest) give_up();
    const uses = this.alias_uses;
    let value: unknown;
    if (after === '' || after[0] === '#') {
      this.at++;
      value = this.nested(indent, in_mapping);
    } else {
      if (after[0] === '&' || after[0] === '*' || after[0] === '!') give_up();
      value = this.inline_value(after, indent);
    }
    // How the package counts aliases inside an anchored node is left to it.
    this.anchors.set(m[1], { value, holds_aliases: this.alias_uses !== uses, uses: 0 });
    return value;
  }

  /** An alias of an anchor met before it: the very value that the anchor marks. */
  private alias(content: string, indent: number): unknown {
    const m = /^\*([^\s[\]{},]+)/.exec(content);
    if (m === null || !nothing_more(content.slice(m[0].length))) return give_up();
    const anchor = this.anchors.get(m[1]);
    // The package refuses more than 100 aliases of one node as a resource exhaustion attack.
    if (anchor === undefined || anchor.holds_aliases || ++anchor.uses > MAX_ALIASES) return give_up();
    this.alias_uses++;
    this.at++;
    const next = this.peek();
    if (next !== null && next.indent > indent) give_up();
    return anchor.value;
  }

  /** A value written on the line of its key or dash, and the lines that continue it; the lines are consumed. */
  private inline_value(content: string, indent: number): unknown {
    this.at++;
    let value: unknown;
    if (content[0] === '|' || content[0] === '>') value = this.block_scalar(content, indent);
    else if (content[0] === '[' || content[0] === '{') value = this.flow_lines(content, indent);
    else if (content[0] === "'" || content[0] === '"') value = this.quoted_lines(content, indent);
    else value = this.plain_lines(content, indent);
    // A deeper line after a value would continue it or be out of place.
    const next = this.peek();
    if (next !== null && next.indent > indent) give_up();
    return value;
  }

  /**
   * A flow collection from `content` on, over the lines that continue it:
   * each deeper than `indent`, but for one that starts with the closing
   * bracket, which may stand at `indent`.
   */
  private flow_lines(content: string, indent: number): unknown {
    const scan = new FlowEnd();
    const lines = [content];
    let end = scan.in(content);
    while (end === -1) {
      if (this.at >= this.lines.length) give_up();
      const raw = this.lines[this.at];
      const spaces = leading_spaces(raw);
      const closing = spaces === indent && /^[\]}]/.test(raw.slice(spaces));
      if (spaces < raw.length && spaces <= indent && !closing) give_up();
      lines.push(raw);
      this.at++;
      end = scan.in(raw);
      // At the key's own indent only the bracket that closes the whole collection may stand.
      if (closing && end !== spaces + 1) give_up();
    }
    const last = lines.length - 1;
    if (!nothing_more(lines[last].slice(end))) give_up();
    lines[last] = lines[last].slice(0, end);
    return new FlowReader(lines.join('\n')).value();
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
    if (quote === '"') return double_quoted_value(text.slice(0, close + 1));
    const lines = inner.split('\n');
    return quoted(quote + fold(lines.map((l, i) => (i === 0 ? l.trimEnd() : i === lines.length - 1 ? l.trimStart() : l.trim()))) + quote).value;
  }

  /**
   * A literal (`|`) or folded (`>`) block scalar whose lines are deeper than
   * `indent`, with its chomping (`-`, `+`) and indentation (1-9) indicators.
   */
  private block_scalar(header: string, indent: number): string {
    const m = /^([|>])(?:([1-9])([-+]?)|([-+])([1-9]?))?(?:\s+#.*)?\s*$/.exec(header);
    if (m === null) return give_up();
    const explicit = Number(m[2] || m[5] || 0);
    const chomp = m[3] || m[4] || '';
    const start = this.at;
    let content_indent = explicit > 0 ? indent + explicit : -1;
    let last_content = -1;
    let stop = start;
    for (; stop < this.lines.length; stop++) {
      const raw = this.lines[stop];
      const spaces = leading_spaces(raw);
      if (spaces === raw.length) continue;
      if (content_indent === -1) {
        if (spaces <= indent) break;
        content_indent = spaces;
      }
      if (spaces < content_indent) break;
      last_content = stop;
    }
    const keep = chomp === '+';
    // Blank lines after the content deeper than it end up in the value in ways left to the package.
    if (!keep && last_content !== -1) for (let i = last_content + 1; i < stop; i++) if (this.lines[i].length > content_indent) give_up();
    const end = keep || last_content === -1 ? stop : last_content + 1;
    let lines = this.lines.slice(start, end);
    if (keep) {
      // Kept, the scalar's text runs to the line break before the next line that is not its own.
      let source = end === start ? '' : lines.join('\n') + (end < this.lines.length ? '\n' : '');
      // Blanks after the last line break of the text are its own only as deep as its content (or deeper than `indent`).
      const tail = end === this.lines.length && end > start ? this.lines[end - 1].length : 0;
      if (tail > 0 && tail < (content_indent === -1 ? indent + 1 : content_indent)) source = source.slice(0, source.lastIndexOf('\n') + 1);
      lines = source === '' ? [] : source.split('\n');
    }
    this.at = end;
    return block_value(lines, m[1] === '>', explicit === 0 ? indent : indent + explicit, explicit > 0, chomp);
  }

  /** After a node at `indent`, the next line must close it: at a lower indent, or nothing. */
  private after_node(indent: number): void {
    const next = this.peek();
    if (next !== null && next.indent > indent) give_up();
  }
}

/** A line that is blank or holds only a comment. */
const is_empty_line = (line: string) => /^\s*(?:#.*)?$/.test(line);

/**
 * The lines without the document end marker "..." (a comment may follow it)
 * when it is the last line that is not blank or a comment, and without what
 * follows it; otherwise the lines as they are.
 */
function without_end_marker(lines: string[]): string[] {
  let last = lines.length - 1;
  while (last >= 0 && is_empty_line(lines[last])) last--;
  return last >= 0 && /^\.\.\.(?:\s+#.*)?\s*$/.test(lines[last]) ? lines.slice(0, last) : lines;
}

/** The text read as YAML when it is written in the plain block form this reader knows, else `undefined`. */
export function read_plain_yaml(text: string): unknown {
  if (text.includes('\t') || /\r(?!\n)/.test(text) || text.charCodeAt(0) === 0xfeff) return undefined;
  const all = text.replace(/\r\n/g, '\n').split('\n');
  const lines = without_end_marker(all);
  // Only a first line "---" and a last "..." are read here; directives and several documents are
  // the package's. Lines that merely begin with dashes further in (markdown rules, PEM lines) are text.
  const markers = (lines === all ? text : lines.join('\n')).match(/^(?:---|\.\.\.|%).*$/gm);
  if (markers !== null && (markers.length !== 1 || markers[0].replace(/\r$/, '') !== '---')) return undefined;
  try {
    return new Reader(lines).document();
  } catch (e) {
    if (e instanceof Unsupported) return undefined;
    throw e;
  }
}
