// What a copilot shows in each of its states, and the thinking animation's first frame, rendered to markup.
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { ThinkingAnimation } from '../appearance/ThinkingAnimation';
import { CopilotBody } from './CopilotBody';
import { RESPONSE_PROMPTS } from './prompts';
import type { Copilot } from './use_copilot';

const idle: Copilot = { busy: false, done: false, answer: '', error: '', loader: null, ask: () => {}, stop: () => {}, arrived: () => {} };

const body = (copilot: Partial<Copilot>, hasResponse: boolean) =>
  renderToStaticMarkup(
    createElement(CopilotBody, {
      copilot: { ...idle, ...copilot },
      prompts: RESPONSE_PROMPTS,
      hasResponse,
      placeholder: 'Ask…',
      note: 'note',
      onAsk: () => {},
      renderAnswer: (answer: string) => createElement('div', { className: 'copilot-text' }, answer),
    }),
  );

const disabledButtons = (html: string) => [...html.matchAll(/<button[^>]*disabled=""[^>]*>([^<]*)</g)].map((m) => m[1]);

describe('CopilotBody', () => {
  it('without a response offers only the prompt that needs none, and Ask waits for a question', () => {
    expect(disabledButtons(body({}, false))).toEqual(['Explain response', 'Why did it fail?', 'Suggest tests', 'Ask']);
    expect(disabledButtons(body({}, true))).toEqual(['Ask']);
  });

  it('while a question is out shows Stop and the saved animation in place of the answer', () => {
    const html = body({ busy: true, loader: 'dots', answer: 'old' }, true);
    expect(html).toContain('>Stop</button>');
    expect(html).not.toContain('>Ask</button>');
    expect(html).toContain('data-mascot="dots"');
    expect(html).not.toContain('copilot-answer');
    expect(disabledButtons(html)).toEqual(['Explain response', 'Why did it fail?', 'Suggest tests', 'Explain this API']);
  });

  it('shows the answer, or the error, once idle', () => {
    expect(body({ answer: '(stopped)' }, true)).toContain('<div class="copilot-answer"><div class="copilot-text">(stopped)</div></div>');
    expect(body({ error: 'http error: no model selected — pick one in Settings' }, true)).toContain(
      '<div class="errbar copilot-error">http error: no model selected — pick one in Settings</div>',
    );
  });
});

describe('ThinkingAnimation', () => {
  it.each([
    ['nope', 'pixel', 'Waking the on-LAN runner…'],
    ['dots', 'dots', 'Thinking on the on-LAN model…'],
  ])('%s starts at 4 %% as %s', (id, shown, status) => {
    const html = renderToStaticMarkup(createElement(ThinkingAnimation, { mascotId: id }));
    expect(html).toContain(`data-mascot="${shown}"`);
    expect(html).toContain('>4%<');
    expect(html).toContain(status);
  });
});
