// What both copilots show: the quick prompts, the ask row with Ask or Stop,
// their note, the error, the thinking animation while a question is out, and
// the answer once it has come.
import { useState, type ReactNode } from 'react';
import { ThinkingAnimation } from '../appearance/ThinkingAnimation';
import type { QuickPrompt } from './prompts';
import type { Copilot } from './use_copilot';

interface Props {
  copilot: Copilot;
  prompts: readonly QuickPrompt[];
  /** Whether prompts that need a response may be asked. */
  hasResponse: boolean;
  placeholder: string;
  note: string;
  /** Asks one question: its text as asked. */
  onAsk: (question: string) => void;
  renderAnswer: (answer: string) => ReactNode;
}

export function CopilotBody({ copilot, prompts, hasResponse, placeholder, note, onAsk, renderAnswer }: Props) {
  const [input, setInput] = useState('');
  const { busy } = copilot;
  const typed = input.trim();
  const askTyped = () => {
    if (typed !== '' && !busy) onAsk(typed);
  };
  return (
    <div className="copilot">
      <div className="copilot-prompts">
        {prompts.map((p) => (
          <button key={p.label} type="button" className="ghost" disabled={busy || (p.needsResp && !hasResponse)} onClick={() => onAsk(p.prompt)}>
            {p.label}
          </button>
        ))}
      </div>
      <div className="copilot-ask">
        <input
          value={input}
          placeholder={placeholder}
          disabled={busy}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') askTyped();
          }}
        />
        {busy ? (
          <button type="button" className="send danger copilot-stop" onClick={copilot.stop}>
            Stop
          </button>
        ) : (
          <button type="button" className="send" disabled={typed === ''} onClick={askTyped}>
            Ask
          </button>
        )}
      </div>
      <p className="set-note">{note}</p>
      {copilot.error !== '' && <div className="errbar copilot-error">{copilot.error}</div>}
      {busy && <ThinkingAnimation mascotId={copilot.loader} done={copilot.done} onArrived={copilot.arrived} />}
      {!busy && copilot.answer !== '' && <div className="copilot-answer">{renderAnswer(copilot.answer)}</div>}
    </div>
  );
}
