// What a copilot asks: its quick prompts and system prompt, the response
// context and the collection and folder summaries as text, and the user
// message that carries them (redacted) with the question (as asked).
import type { Pair } from '../request/pairs';
import type { HttpResponse, SentRequest } from '../request/response_files';
import type { Collection, Environment, Folder } from '../workspace/document';
import { walk_requests } from '../workspace/tree';
import { redact } from './redaction';

export interface QuickPrompt {
  label: string;
  prompt: string;
  needsResp: boolean;
}

export const RESPONSE_PROMPTS: readonly QuickPrompt[] = [
  { label: 'Explain response', prompt: 'Explain this response in plain language — what does it mean?', needsResp: true },
  {
    label: 'Why did it fail?',
    prompt: 'This request failed or returned an error. What is the likely cause and how do I fix it?',
    needsResp: true,
  },
  {
    label: 'Suggest tests',
    prompt: 'Suggest concrete assertions/tests I should add for this response (status, key fields, types).',
    needsResp: true,
  },
  { label: 'Explain this API', prompt: 'Explain what this endpoint does and what a correct request to it looks like.', needsResp: false },
];

export const COLLECTION_PROMPTS: readonly QuickPrompt[] = [
  { label: 'Summarize', prompt: 'Summarize what this API/collection does and group the endpoints by purpose.', needsResp: false },
  {
    label: 'Generate docs',
    prompt:
      'Write concise Markdown documentation for these endpoints: a short overview, then a section per endpoint with method, path, and likely purpose.',
    needsResp: false,
  },
  {
    label: 'Find gaps',
    prompt:
      'Review these endpoints for a REST API and point out likely missing operations, inconsistent naming, or endpoints that need tests.',
    needsResp: false,
  },
  {
    label: 'Suggest tests',
    prompt: 'Suggest concrete assertions/tests to add across this collection (status codes, key fields, auth).',
    needsResp: false,
  },
];

export const RESPONSE_SYSTEM_PROMPT =
  'You are an API debugging assistant inside Plorvex API, a security-first API client. Be concise and practical. Explain what happened and give concrete next steps. The request/response context has already been redacted — never ask the user to paste a secret or token.';

export const COLLECTION_SYSTEM_PROMPT =
  'You are an API assistant inside Plorvex API. You are given a summary of a collection or folder of API requests (endpoints only — no secrets). Answer concisely and practically about the API as a whole.';

export const RESPONSE_EMPTY_ANSWER =
  '(the model returned an empty answer — pick a chat model, not an embedding one, in Settings)';
export const COLLECTION_EMPTY_ANSWER = '(the model returned an empty answer — pick a chat model in Settings)';
export const STOPPED_ANSWER = '(stopped)';

/** The request last sent (or as the editor shows it) and the response on screen. */
export interface CopilotContext {
  method: string;
  url: string;
  reqHeaders: Pair[];
  reqBody: string | null;
  status: number | null;
  durationMs: number | null;
  respHeaders: Pair[];
  respBody: string | null;
}

const REQUEST_BODY_LIMIT = 2000;
const RESPONSE_BODY_LIMIT = 3000;

const header_lines = (headers: readonly Pair[]) => headers.map(([name, value]) => `${name}: ${value}`).join('\n');

/** The context as text, before redaction; empty parts are left out. */
export function context_text(ctx: CopilotContext): string {
  const parts = [`Request: ${ctx.method} ${ctx.url}`];
  if (ctx.reqHeaders.length > 0) parts.push(`Request headers:\n${header_lines(ctx.reqHeaders)}`);
  if (ctx.reqBody) parts.push(`Request body:\n${ctx.reqBody.slice(0, REQUEST_BODY_LIMIT)}`);
  if (ctx.status === null) parts.push('No response yet.');
  else parts.push(`Response: ${ctx.status}` + (ctx.durationMs === null ? '' : ` (${ctx.durationMs} ms)`));
  if (ctx.respHeaders.length > 0) parts.push(`Response headers:\n${header_lines(ctx.respHeaders)}`);
  if (ctx.respBody) parts.push(`Response body:\n${ctx.respBody.slice(0, RESPONSE_BODY_LIMIT)}`);
  return parts.join('\n\n');
}

interface Summarized {
  requests: Collection['requests'];
  folders?: Folder[];
}

/** One line per request below `level`; `outer` names the folders above it that every folder part begins with. */
function request_lines(level: Summarized, outer: string[]): string[] {
  return walk_requests(level).map(({ req, path }) => {
    const method = (req.method || 'GET').toUpperCase();
    const body = req.body ? ' (+body)' : '';
    const folders = [...outer, ...path.map((f) => f.name)];
    const where = folders.length > 0 ? ` [${folders.join('/')}]` : '';
    return `${method} ${req.url}${body}${where} — ${req.name}`;
  });
}

export function collection_summary(collection: Collection): string {
  const lines = request_lines(collection, []);
  return [`Collection "${collection.name}" — ${lines.length} request(s)`, ...lines].join('\n');
}

export function folder_summary(folder: Folder): string {
  const lines = request_lines(folder, [folder.name]);
  return [`Folder "${folder.name}" — ${lines.length} request(s)`, ...lines].join('\n');
}

/** The redacted material, then the question as asked. */
export function user_message(material: string, label: 'Question' | 'Task', question: string, secrets: readonly string[]): string {
  return `${redact(material, secrets)}\n\n---\n${label}: ${question}`;
}

/** The literal values of variables marked secret in any environment (vault references are no secrets). */
export function secret_values(environments: readonly Environment[]): string[] {
  const values: string[] = [];
  for (const env of environments) {
    const meta = env.meta;
    if (typeof meta !== 'object' || meta === null) continue;
    for (const [name, value] of env.vars ?? []) {
      const entry = Object.prototype.hasOwnProperty.call(meta, name) ? (meta as Record<string, unknown>)[name] : null;
      const marked = typeof entry === 'object' && entry !== null && (entry as { secret?: unknown }).secret === true;
      if (marked && typeof value === 'string' && value !== '' && !value.startsWith('vault://')) values.push(value);
    }
  }
  return values;
}

/** The request as the pane shows it (last sent, or as the editor has it) and the response on screen. */
export function copilot_context(request: SentRequest, response: HttpResponse | null): CopilotContext {
  return {
    method: request.method,
    url: request.url,
    reqHeaders: request.headers,
    reqBody: request.body,
    status: response?.status ?? null,
    durationMs: response?.duration_ms ?? null,
    respHeaders: response?.headers ?? [],
    respBody: response?.body ?? null,
  };
}
