// The vault's commands (src/commands/vault_commands.cpp): the user's vaults, the
// credentials the user may borrow, credential creation and vault references.
import { call_command } from '../call_command';

/** A vault reference taken apart: `vault://<org>/<credential_id>#<field>`. */
export interface VaultRefParts {
  org: string;
  credential_id: string;
  field: string;
}

export interface VaultInfo {
  id: string;
  name: string;
  vault_type: string | null;
}

/** A credential the user may borrow: its names, never a value. */
export interface Borrowable {
  id: string;
  name: string;
  credential_type: string;
  vault_name: string;
  fields: string[];
}

export const parse_vault_ref = (input: string) => call_command<VaultRefParts>('parse_vault_ref', { input });
export const vaviz_list_vaults = () => call_command<VaultInfo[]>('vaviz_list_vaults');
export const vaviz_list_borrowable = () => call_command<Borrowable[]>('vaviz_list_borrowable');
/** Moves a value into a vault; answers the new credential's id ("API_KEY" when no type is named). */
export const vaviz_create_credential = (vaultId: string, name: string, value: string, credentialType?: string | null) =>
  call_command<string>('vaviz_create_credential', { vaultId, name, value, credentialType: credentialType ?? null });
