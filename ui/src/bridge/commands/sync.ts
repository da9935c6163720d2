// The sync and team commands (src/commands/sync_commands.cpp): documents kept on
// the server by client id, and collections shared with the user's teams.
import { call_command } from '../call_command';
import type { Json } from '../native';

/** One synchronised document as the server holds it. */
export interface RemoteDoc {
  id: string;
  kind: string;
  client_id: string;
  name: string;
  folder: string | null;
  doc: Json;
  version: number;
  updated_at: string | null;
  shared: boolean;
  role: string | null;
}

/** "ok" with the version the server gave the push, or "conflict" with its current copy. */
export type PushOutcome = { status: 'ok'; version: number } | { status: 'conflict'; current: RemoteDoc };

export interface Team {
  id: string;
  name: string;
  role: string | null;
}

export interface Grant {
  id: string;
  team_id: string;
  team_name: string | null;
  role: string;
  expires_at: string | null;
}

export interface SyncPush {
  clientId: string;
  kind: string;
  name: string;
  folder?: string | null;
  doc: Json;
  baseVersion?: number | null;
}

export const vaviz_sync_pull = () => call_command<RemoteDoc[]>('vaviz_sync_pull');
export const vaviz_sync_push = (push: SyncPush) =>
  call_command<PushOutcome>('vaviz_sync_push', {
    clientId: push.clientId,
    kind: push.kind,
    name: push.name,
    folder: push.folder ?? null,
    doc: push.doc,
    baseVersion: push.baseVersion ?? null,
  });
export const vaviz_sync_delete = (clientId: string, kind: string) =>
  call_command<null>('vaviz_sync_delete', { clientId, kind });
export const vaviz_teams = () => call_command<Team[]>('vaviz_teams');
export const vaviz_grants = (clientId: string) => call_command<Grant[]>('vaviz_grants', { clientId });
export const vaviz_share = (clientId: string, teamId: string, role: string) =>
  call_command<Grant>('vaviz_share', { clientId, teamId, role });
export const vaviz_unshare = (clientId: string, teamId: string) =>
  call_command<null>('vaviz_unshare', { clientId, teamId });
