// The collection copilot: a dialog that asks about a collection's or a
// folder's endpoints (method and URL only) and renders the answer as Markdown.
import { useRef } from 'react';
import { Markdown } from '../request/Markdown';
import { useWorkspace } from '../workspace/workspace_state';
import { CopilotBody } from './CopilotBody';
import { COLLECTION_EMPTY_ANSWER, COLLECTION_PROMPTS, COLLECTION_SYSTEM_PROMPT, secret_values, user_message } from './prompts';
import { useCopilot } from './use_copilot';
import { useEscape } from '../widgets/dismiss';
import { useDialogFocus } from '../widgets/use_dialog_focus';

interface Props {
  title: string;
  summary: string;
  onClose: () => void;
}

export function CollectionCopilot({ title, summary, onClose }: Props) {
  useEscape(onClose);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  const copilot = useCopilot(COLLECTION_SYSTEM_PROMPT, COLLECTION_EMPTY_ANSWER);
  const { current } = useWorkspace();
  const ask = (task: string) => copilot.ask(user_message(summary, 'Task', task, secret_values(current().environments)));
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div ref={box} className="modal collection-copilot" role="dialog" aria-modal="true" aria-label={`Ask AI · ${title}`} onClick={(e) => e.stopPropagation()}>
        <div className="modal-head rowhead">
          <h2>Ask AI · {title}</h2>
          <button type="button" className="linklike" onClick={onClose}>
            Close
          </button>
        </div>
        <div className="modal-body">
          <CopilotBody
            copilot={copilot}
            prompts={COLLECTION_PROMPTS}
            hasResponse
            placeholder="Ask about this collection…"
            note="Only endpoint shapes (method + URL) are sent — never header or body values. Runs on your configured model."
            onAsk={ask}
            renderAnswer={(answer) => <Markdown text={answer} />}
          />
        </div>
      </div>
    </div>
  );
}
