import { describe, expect, it } from 'vitest';
import { pull_failed_message, pulled_message, refusal_findings, sync_refusal_message, up_to_date_message } from './sync_messages';

const CLOSING =
  'Open the environment, click Edit, then "Move to vault" on that variable — or replace the value with a vault:// reference. Then sync again.';
const refused = (reply: string) => `Error: http error: sync push returned 422 Unprocessable Entity — ${reply}`;

describe('the refusal of a plaintext secret', () => {
  it.each([
    ['two quoted findings', refused('{"error":"not_refs_only","findings":["bearer token in Create invoice", "API key"]}'), ['bearer token in Create invoice', 'API key']],
    ['no findings list', refused('{"error":"not_refs_only"}'), []],
    ['a list cut short by the reply limit', refused('{"error":"not_refs_only","findings":["bearer token in a named req'), []],
    ['empty pieces dropped', refused('{"error":"not_refs_only","findings":["a", ,""]}'), ['a']],
  ])('%s', (_, text, findings) => {
    expect(refusal_findings(text)).toEqual(findings);
  });

  it('names the findings, the kind and where the secret sits', () => {
    const text = refused('{"error":"not_refs_only","findings":["bearer token", "API key"]}');
    expect(sync_refusal_message('collection', 'Billing', text)).toBe(
      `can't sync collection "Billing" — it has a plaintext secret (bearer token, API key) in a request. ${CLOSING}`,
    );
    expect(sync_refusal_message('environment', 'Prod', refused('{"error":"not_refs_only"}'))).toBe(
      `can't sync environment "Prod" — it has a plaintext secret (a secret) in a variable. ${CLOSING}`,
    );
  });

  it('reports any other failure with its text', () => {
    expect(sync_refusal_message('collection', 'Billing', new Error('http error: connection refused'))).toBe(
      'sync push failed for collection "Billing": http error: connection refused',
    );
  });
});

describe('pull lines', () => {
  it.each([
    [2, 1, true, 'pulled 2 collections, 1 environment, workspaces from your vault'],
    [1, 0, false, 'pulled 1 collection from your vault'],
    [0, 3, false, 'pulled 3 environments from your vault'],
    [0, 0, true, 'pulled workspaces from your vault'],
    [0, 0, false, null],
  ])('%i collections, %i environments, workspaces %s', (c, e, w, line) => {
    expect(pulled_message(c, e, w)).toBe(line);
  });

  it.each([
    [1, 'already up to date (1 item in your vault)'],
    [3, 'already up to date (3 items in your vault)'],
    [0, 'nothing synced to your vault yet — enable “Sync to vault” on a collection'],
  ])('an announced pull that brought nothing, %i documents in the vault', (n, line) => {
    expect(up_to_date_message(n)).toBe(line);
  });

  it.each([
    ['step_up_required: verify a second factor before syncing', 'sync paused — verify a second factor to resume'],
    ['Error: http error: connection refused', "sync failed — couldn't reach your vault: http error: connection refused"],
  ])('a failed pull: %s', (text, line) => {
    expect(pull_failed_message(text)).toBe(line);
  });
});
