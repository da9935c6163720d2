// The shell's commands (src/commands/shell_commands.cpp): status, server base, updates.
import { call_command } from '../call_command';
import type { Json } from '../native';

export interface VavizStatus {
  name: string;
  version: string;
  enabled: boolean;
  signed_in_as: string | null;
  api_base: string;
  api_base_locked: boolean;
}

export const vaviz_status = () => call_command<VavizStatus>('vaviz_status');
export const vaviz_set_api_base = (base: string) => call_command<string>('vaviz_set_api_base', { base });
export const check_for_update = () => call_command<Json>('check_for_update');
export const install_update = () => call_command<Json>('install_update');
export const read_update_manifest = () => call_command<Json>('read_update_manifest');
