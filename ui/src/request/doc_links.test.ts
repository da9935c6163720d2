import { describe, expect, it } from 'vitest';
import { follow_doc_link, open_doc_link, type LinkEvent, type LinkShell } from './doc_links';

interface Recorded {
  calls: unknown[][];
  shell: LinkShell;
}

function shell(answer: boolean, open_fails?: string): Recorded {
  const calls: unknown[][] = [];
  return {
    calls,
    shell: {
      message: async (...args) => {
        calls.push(['message', ...args]);
        return null;
      },
      confirm: async (...args) => {
        calls.push(['confirm', ...args]);
        return answer;
      },
      open: async (...args) => {
        calls.push(['open', ...args]);
        if (open_fails) throw new Error(open_fails);
      },
    },
  };
}

describe('follow_doc_link', () => {
  it('asks before opening, naming the host and the full address', async () => {
    const r = shell(true);
    await follow_doc_link('HTTPS://Docs.Test:8443/a?b=1', r.shell);
    expect(r.calls).toEqual([
      [
        'confirm',
        'Open a link to docs.test:8443?\n\nThis link opens your web browser at:\nhttps://docs.test:8443/a?b=1',
        { kind: 'warning', title: 'Open link', okLabel: 'Open link', cancelLabel: 'Cancel' },
      ],
      ['open', 'https://docs.test:8443/a?b=1', null],
    ]);
  });

  it('opens nothing when the user cancels', async () => {
    const r = shell(false);
    await follow_doc_link('https://docs.test/', r.shell);
    expect(r.calls.map((c) => c[0])).toEqual(['confirm']);
  });

  it.each([
    ['http://docs.test/', 'Only https addresses are opened.'],
    ['https://u:p@docs.test/', 'An address carrying a user name is not opened.'],
    [null, 'The address to open was not text.'],
  ])('shows the policy refusal for %s', async (href, refusal) => {
    const r = shell(true);
    await follow_doc_link(href, r.shell);
    expect(r.calls).toEqual([['message', refusal, { kind: 'warning', title: 'Link not opened' }]]);
  });

  it('reports a failure to open without its leading "Error:"', async () => {
    const r = shell(true, 'the opener refused');
    await follow_doc_link('https://docs.test/', r.shell);
    expect(r.calls[2]).toEqual(['message', 'The link could not be opened: the opener refused', { kind: 'error', title: 'Link not opened' }]);
  });
});

describe('open_doc_link', () => {
  const anchor = { getAttribute: (name: string) => (name === 'href' ? 'https://docs.test/' : null) };
  const area = { contains: (node: unknown) => node === anchor };
  const event = (type: string, button: number, target: unknown = { closest: () => anchor }) => {
    const e = { type, button, target, currentTarget: area, prevented: false, preventDefault: () => (e.prevented = true) };
    return e as unknown as LinkEvent & { prevented: boolean };
  };

  it.each([
    ['a click', event('click', 0), true],
    ['a middle click', event('auxclick', 1), true],
    ['another auxiliary button', event('auxclick', 2), false],
    ['a click beside any link', event('click', 0, { closest: () => null }), false],
    ['a click on a text node', event('click', 0, {}), false],
  ])('%s', async (_name, e, handled) => {
    const r = shell(false);
    await open_doc_link(e, r.shell);
    expect(e.prevented).toBe(handled);
    expect(r.calls.length).toBe(handled ? 1 : 0);
  });
});
