import { describe, expect, it } from 'vitest';
import { render_markdown } from './markdown';

describe('render_markdown', () => {
  const cases: [string, string, string][] = [
    ['a blank text', '  \n ', ''],
    ['a raw script tag shows as text', '<script>alert(1)</script>', '<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['quotes are escaped', `"a" & 'b'`, '<p>&quot;a&quot; &amp; &#39;b&#39;</p>'],
    ['headings of one to six', '# One\n###### Six\n####### Seven\n#nospace', '<h1>One</h1>\n<h6>Six</h6>\n<p>####### Seven</p>\n<p>#nospace</p>'],
    ['a quote, one blank dropped', '>  quoted *x*', '<blockquote> quoted <em>x</em></blockquote>'],
    ['an indented quote', '   > q', '<blockquote>q</blockquote>'],
    ['an escaped quote in the text is no quote', '&gt; no', '<p>&amp;gt; no</p>'],
    ['a list followed by a paragraph', '- a\n* b\nafter', '<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>after</p>'],
    ['switching list kinds', '- a\n1. b\n  2. c', '<ul>\n<li>a</li>\n</ul>\n<ol>\n<li>b</li>\n<li>c</li>\n</ol>'],
    ['a blank line closes a list', '- a\n\n- b', '<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>'],
    ['a fence keeps its lines unformatted', '```js\nif (a < b) **x**\n\n```\nafter', '<pre><code>if (a &lt; b) **x**\n</code></pre>\n<p>after</p>'],
    ['an unclosed fence runs to the end', 'x\n```\ncode', '<p>x</p>\n<pre><code>code</code></pre>'],
    ['a fence closes a list', '- a\n```\nc\n```', '<ul>\n<li>a</li>\n</ul>\n<pre><code>c</code></pre>'],
    ['line endings of every kind', 'a\r\nb\rc', '<p>a</p>\n<p>b</p>\n<p>c</p>'],
    ['code, strong and emphasis', '`x` **b** *i* **not*', '<p><code>x</code> <strong>b</strong> <em>i</em> **not*</p>'],
    ['inline rules apply inside code spans', '`**b**`', '<p><code><strong>b</strong></code></p>'],
    [
      'an https link',
      'see [docs](https://a.test/x?y=1&z=2)',
      '<p>see <a href="https://a.test/x?y=1&amp;z=2" target="_blank" rel="noopener noreferrer">docs</a></p>',
    ],
    ['a plain-http link renders too', '[h](http://a.test)', '<p><a href="http://a.test" target="_blank" rel="noopener noreferrer">h</a></p>'],
    ['other schemes stay text', '[x](javascript:alert(1)) [y](data:text/html,x)', '<p>[x](javascript:alert(1)) [y](data:text/html,x)</p>'],
    ['a link cannot break out of its attribute', '[x](https://a.test/"onclick="alert(1))', '<p><a href="https://a.test/&quot;onclick=&quot;alert(1" target="_blank" rel="noopener noreferrer">x</a>)</p>'],
    ['markup in link text is escaped', '[<img src=x onerror=alert(1)>](https://a.test)', '<p><a href="https://a.test" target="_blank" rel="noopener noreferrer">&lt;img src=x onerror=alert(1)&gt;</a></p>'],
  ];
  it.each(cases)('%s', (_name, text, html) => {
    expect(render_markdown(text)).toBe(html);
  });

  it('gives nothing for a missing text', () => {
    expect(render_markdown(null)).toBe('');
    expect(render_markdown(undefined)).toBe('');
  });
});
