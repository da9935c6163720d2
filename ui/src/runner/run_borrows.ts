// What a run's or a flow's send borrows from the vault, as the console's audit
// entries: one per borrowed secret, in the order the editor's send logs them
// (the request's vault credential, its client certificate, then each secret
// variable the request names), written before the send is dispatched, so a
// send that fails once the native side has borrowed still leaves its entries.
// An OAuth 2 client secret is left out: a token from the cache borrows nothing,
// and a run's send does not learn which it was.
import type { Json } from '../bridge';
import { vault_ref_text } from '../request/vault_refs';
import type { SendOperation } from './run_engine';
import type { LogLine } from './run_orchestration';

const RESOLVED = '· audited · CREDENTIAL_RESOLVED';

function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

const borrow = (credential: string, message: string): LogLine => ({ kind: 'borrow', tag: 'BORROW', message, extras: { strong: credential } });

/** The audit entries of the vault secrets one RequestSpec borrows when it is sent. */
export function borrow_lines(spec: Json): LogLine[] {
  if (!is_object(spec)) return [];
  const lines: LogLine[] = [];
  // A token request (client credentials or authorization code) takes the place of the vault credential.
  const token_auth = is_object(spec.oauth2) || is_object(spec.authcode);
  if (!token_auth && is_object(spec.auth) && text(spec.auth.credential_id) !== '') {
    lines.push(borrow(vault_ref_text(text(spec.auth.credential_id), text(spec.auth.field)), RESOLVED));
  }
  if (is_object(spec.mtls) && text(spec.mtls.credential_id) !== '') {
    lines.push(borrow(text(spec.mtls.credential_id), '· client certificate + key · audited'));
  }
  for (const v of Array.isArray(spec.secret_vars) ? spec.secret_vars : []) {
    if (is_object(v) && text(v.name) !== '') lines.push(borrow(`{{${text(v.name)}}}`, RESOLVED));
  }
  return lines;
}

/** The send, handing the audit entries of what it borrows to `log` before it dispatches. */
export function logging_borrows(send: SendOperation, log: (line: LogLine) => void): SendOperation {
  return (spec) => {
    for (const line of borrow_lines(spec)) log(line);
    return send(spec);
  };
}
