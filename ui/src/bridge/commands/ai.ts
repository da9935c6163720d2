// The assistant's commands (src/commands/ai_commands.cpp).
import { call_command } from '../call_command';

export const ai_cancel = () => call_command<null>('ai_cancel');
