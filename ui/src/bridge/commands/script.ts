// The script sandbox command (src/commands/script_commands.cpp).
import { call_command } from '../call_command';
import type { Json } from '../native';

export const vaviz_run_script = (phase: string, script: string, context: Json) =>
  call_command<Json>('vaviz_run_script', { phase, script, context });
