// The vault's commands (src/commands/vault_commands.cpp).
import { call_command } from '../call_command';

/** A vault reference taken apart: `vault://<org>/<credential_id>#<field>`. */
export interface VaultRefParts {
  org: string;
  credential_id: string;
  field: string;
}

export const parse_vault_ref = (input: string) => call_command<VaultRefParts>('parse_vault_ref', { input });
