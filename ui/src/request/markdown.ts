// Markdown for documentation texts and AI answers. The whole text is escaped
// first; formatting then adds only its own tags, so nothing the text holds can
// become markup. Links render as anchors and open only through the URL policy.

function escape_text(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** Code spans, strong, emphasis and links, in that order, over escaped text. */
export function inline(text: string): string {
  return text
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*([^*]+)\*/g, '$1<em>$2</em>')
    .replace(/\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/g, '<a href="$2" target="_blank" rel="noopener noreferrer">$1</a>');
}

type ListKind = 'ul' | 'ol' | null;

const FENCE = /^```/;
const HEADING = /^(#{1,6})\s+(\S.*)$/;
// The escaped form of ">": the test looks at the text as written.
const QUOTE = /^\s*&gt; ?(.*)$/;
const BULLET = /^\s*[-*]\s+(\S.*)$/;
const NUMBERED = /^\s*[0-9]+\.\s+(\S.*)$/;

export function render_markdown(text: string | null | undefined): string {
  if (!text || text.trim() === '') return '';
  const lines = escape_text(text).replace(/\r\n?/g, '\n').split('\n');
  const out: string[] = [];
  let list: ListKind = null;
  const close_list = () => {
    if (list !== null) out.push(`</${list}>`);
    list = null;
  };
  const open_list = (kind: 'ul' | 'ol') => {
    if (list === kind) return;
    close_list();
    out.push(`<${kind}>`);
    list = kind;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    let m: RegExpExecArray | null;
    if (FENCE.test(line)) {
      close_list();
      const code: string[] = [];
      for (i++; i < lines.length && !FENCE.test(lines[i]); i++) code.push(lines[i]);
      out.push(`<pre><code>${code.join('\n')}</code></pre>`);
    } else if ((m = HEADING.exec(line))) {
      close_list();
      const level = m[1].length;
      out.push(`<h${level}>${inline(m[2])}</h${level}>`);
    } else if ((m = QUOTE.exec(line))) {
      close_list();
      out.push(`<blockquote>${inline(m[1])}</blockquote>`);
    } else if ((m = BULLET.exec(line))) {
      open_list('ul');
      out.push(`<li>${inline(m[1])}</li>`);
    } else if ((m = NUMBERED.exec(line))) {
      open_list('ol');
      out.push(`<li>${inline(m[1])}</li>`);
    } else if (line.trim() === '') {
      close_list();
    } else {
      close_list();
      out.push(`<p>${inline(line)}</p>`);
    }
  }
  close_list();
  return out.join('\n');
}
