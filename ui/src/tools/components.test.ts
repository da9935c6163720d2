// The webhooks dialog and the mock dialog, rendered to markup.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { Collection } from '../workspace/document';
import { MockDialog } from './MockDialog';
import { WebhooksDialog } from './WebhooksDialog';

const noop = () => {};
const shop: Collection = { id: 'shop', name: 'Shop', requests: [] };

describe('WebhooksDialog', () => {
  const html = renderToStaticMarkup(
    createElement(WebhooksDialog, {
      config: {
        port: 4701,
        inbound: [
          { id: 't1', path: '/deploy', collection_id: 'shop' },
          { id: 't2', path: '/gone', collection_id: 'deleted' },
        ],
        outbound: [{ id: 'o1', url: '' }],
      },
      collections: [shop],
      onChange: noop,
      onRestart: noop,
      onClose: noop,
    }),
  );

  it('labels each trigger as a POST to its path', () => {
    expect(html.match(/<span class="m post" title="POST to this path; the query is ignored; requests sent by a web page are refused">POST<\/span>/g)).toHaveLength(2);
    expect(html).toContain('Inbound — a POST runs a collection');
  });

  it('shows the chosen collection first, or asks for one when it no longer exists', () => {
    expect(html).toContain('<option value="" selected="">Shop</option>');
    expect(html).toContain('<option value="" selected="">(pick a collection)</option>');
    expect(html).toContain('value="4701"');
  });
});

describe('MockDialog', () => {
  it('starts on the saved examples, port 4600, with Start disabled while nothing can be served', () => {
    const html = renderToStaticMarkup(createElement(MockDialog, { collections: [shop], onClose: noop }));
    expect(html).toContain('value="4600"');
    expect(html).toMatch(/<button type="button" class="send mockstart" disabled="">Start<\/button>/);
    expect(html).toContain('0 routes from examples');
    expect(html).toContain('No saved examples yet — send a request and choose “Save example” to add a route to serve.');
  });
});
