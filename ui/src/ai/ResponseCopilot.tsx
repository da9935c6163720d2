// The response copilot (the response pane's AI tab): explains one request and
// its response from a redacted context.
import type { HttpResponse, SentRequest } from '../request/response_files';
import { useWorkspace } from '../workspace/workspace_state';
import { CopilotBody } from './CopilotBody';
import {
  RESPONSE_EMPTY_ANSWER,
  RESPONSE_PROMPTS,
  RESPONSE_SYSTEM_PROMPT,
  context_text,
  copilot_context,
  secret_values,
  user_message,
} from './prompts';
import { useCopilot } from './use_copilot';

interface Props {
  /** The request last sent (after substitution, borrowed credentials as placeholders), or the editor's when none was. */
  request: SentRequest;
  response: HttpResponse | null;
}

export function ResponseCopilot({ request, response }: Props) {
  const copilot = useCopilot(RESPONSE_SYSTEM_PROMPT, RESPONSE_EMPTY_ANSWER);
  const { current } = useWorkspace();
  const ask = (question: string) => {
    const material = context_text(copilot_context(request, response));
    copilot.ask(user_message(material, 'Question', question, secret_values(current().environments)));
  };
  return (
    <CopilotBody
      copilot={copilot}
      prompts={RESPONSE_PROMPTS}
      hasResponse={response !== null}
      placeholder="Ask about this request or response…"
      note="Runs on your configured model (Settings). Context is redacted before it is sent."
      onAsk={ask}
      renderAnswer={(answer) => <div className="copilot-text">{answer}</div>}
    />
  );
}
