// The vault credentials a collection may borrow at send time. The native side
// does not serve the listing yet, so the list is empty and the Vault choice
// offers "None" only; the call goes here once the command exists.

export interface BorrowableCredential {
  id: string;
  name: string;
  credential_type: string;
  fields: string[];
  suggested?: boolean;
}

export async function borrowable_credentials(): Promise<BorrowableCredential[]> {
  return [];
}
