// The assistant's commands (src/commands/ai_commands.cpp). A streamed answer
// arrives as 'ai-chunk' events, each payload one piece of text;
// ai_chat_stream resolves with null once the answer has ended or was stopped.
import { call_command } from '../call_command';

// The `ai` member of the settings, also the configuration a model list is asked for.
export interface AiSettings {
  provider: string;
  kind: string; // exactly 'openai' for the OpenAI-style dialect, anything else the Ollama-style one
  base_url: string;
  auth_kind: string; // 'bearer', 'basic' or anything else for none
  username: string | null;
  model: string | null;
}

export const AI_CHUNK_EVENT = 'ai-chunk';

// `secret` is what was typed into the dialog, or null to use the stored one.
export const ai_list_models = (config: AiSettings, secret: string | null) =>
  call_command<string[]>('ai_list_models', { config, secret });
// An empty secret removes the stored one.
export const ai_set_secret = (secret: string) => call_command<null>('ai_set_secret', { secret });
export const ai_chat = (system: string, user: string) => call_command<string>('ai_chat', { system, user });
export const ai_chat_stream = (system: string, user: string) =>
  call_command<null>('ai_chat_stream', { system, user });
export const ai_cancel = () => call_command<null>('ai_cancel');
