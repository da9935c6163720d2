// The vault credentials a collection may borrow at send time: the vault's own
// listing, the same the request editor reads.
import { vaviz_list_borrowable, type Borrowable } from '../bridge';

/** A listed credential; `suggested` is read when the vault marks one, which it does not today. */
export interface BorrowableCredential extends Borrowable {
  suggested?: boolean;
}

export function borrowable_credentials(): Promise<BorrowableCredential[]> {
  return vaviz_list_borrowable();
}
