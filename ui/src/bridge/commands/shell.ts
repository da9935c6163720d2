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

/** The release manifest of the build's update feed. */
export interface UpdateManifest {
  updater: string | null;
  version: string | null;
  updaterNote: string | null;
  feed: string;
}

/** The update checker's answer; `installable` is never true in this build. */
export interface UpdateStatus {
  available: boolean;
  currentVersion: string;
  version: string | null;
  notes: string | null;
  publishedAt: string | null;
  installable: boolean;
  feed: string;
}

export const vaviz_status = () => call_command<VavizStatus>('vaviz_status');
export const vaviz_set_api_base = (base: string) => call_command<string>('vaviz_set_api_base', { base });
export const check_for_update = () => call_command<UpdateStatus>('check_for_update');
export const install_update = () => call_command<Json>('install_update');
export const read_update_manifest = () => call_command<UpdateManifest>('read_update_manifest');
