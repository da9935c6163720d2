// The send command (src/commands/http_commands.cpp).
import { call_command } from '../call_command';
import type { Json } from '../native';

export const vaviz_send = (request: Json) => call_command<Json>('vaviz_send', { request });
