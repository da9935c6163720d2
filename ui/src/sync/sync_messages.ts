// The console lines of synchronisation, and the reading of the server's
// refusal of a document that holds a plaintext secret.
import { failure_text, is_not_refs_only, strip_error_prefix } from '../bridge';
import type { SyncKind } from './sync_merge';

export const SYNC_TAG = 'SYNC';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const quoted = (name: string) => `"${name}"`;

/** The findings named in the first `"findings": [ … ]` of a refusal's text; none when there is no such stretch. */
export function refusal_findings(text: string): string[] {
  const match = /"findings":\s*\[([^\]]*)\]/.exec(text);
  if (!match) return [];
  return match[1]
    .replace(/"/g, '')
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

/** "can't sync …": the item holds a plaintext secret; `findings` names them (none: "a secret"). */
export function plaintext_secret_message(kind: SyncKind, name: string, findings: string[]): string {
  const what = findings.length > 0 ? findings.join(', ') : 'a secret';
  const where = kind === 'environment' ? 'a variable' : 'a request';
  return (
    `can't sync ${kind} ${quoted(name)} — it has a plaintext secret (${what}) in ${where}. ` +
    `Open the environment, click Edit, then "Move to vault" on that variable — or replace the value with a vault:// reference. Then sync again.`
  );
}

/** The console line for a failed push of a collection or an environment. */
export function sync_refusal_message(kind: SyncKind, name: string, failure: unknown): string {
  const text = failure_text(failure);
  if (is_not_refs_only(text)) return plaintext_secret_message(kind, name, refusal_findings(text));
  return `sync push failed for ${kind} ${quoted(name)}: ${strip_error_prefix(text)}`;
}

export function pull_failed_message(failure: unknown): string {
  const text = failure_text(failure);
  if (text.includes('step_up_required:')) return 'sync paused — verify a second factor to resume';
  return `sync failed — couldn't reach your vault: ${strip_error_prefix(text)}`;
}

/** "pulled 2 collections, 1 environment, workspaces from your vault", or null when nothing came. */
export function pulled_message(collections: number, environments: number, workspaces: boolean): string | null {
  const parts: string[] = [];
  if (collections > 0) parts.push(plural(collections, 'collection'));
  if (environments > 0) parts.push(plural(environments, 'environment'));
  if (workspaces) parts.push('workspaces');
  return parts.length === 0 ? null : `pulled ${parts.join(', ')} from your vault`;
}

/** What an announced pull that brought nothing says about the vault's documents. */
export function up_to_date_message(documents: number): string {
  return documents > 0
    ? `already up to date (${plural(documents, 'item')} in your vault)`
    : 'nothing synced to your vault yet — enable “Sync to vault” on a collection';
}

export function adopted_message(kind: SyncKind, name: string): string {
  return `${kind === 'environment' ? `environment ${name}` : name} was updated on another device — adopted the newer copy`;
}

export function sync_on_message(kind: SyncKind, name: string): string {
  return `syncing ${kind === 'environment' ? 'environment ' : ''}${quoted(name)} to your vault`;
}

export function sync_off_message(kind: SyncKind, name: string): string {
  return `stopped syncing ${kind === 'environment' ? 'environment ' : ''}${quoted(name)}`;
}

export const stop_sync_failed = (failure: unknown) => `stop-sync failed: ${failure_text(failure)}`;
export const workspaces_failed = (failure: unknown) => `couldn't sync workspaces: ${strip_error_prefix(failure_text(failure))}`;
export const SYNCING_LINE = 'syncing from your vault…';
