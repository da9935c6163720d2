// The OAuth 2 commands (src/commands/oauth_commands.cpp).
import { call_command } from '../call_command';
import type { Json } from '../native';

export const vaviz_oauth_token = (spec: Json) => call_command<Json>('vaviz_oauth_token', { spec });
export const vaviz_oauth_authorize = (spec: Json) => call_command<Json>('vaviz_oauth_authorize', { spec });
