// What the import dialog does with the text on "Import": the importer is
// chosen in a fixed order, and the answer carries the message to show.
import type { Environment } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { check_collections } from '../workspace/operations';
import { curl_collection, parse_curl } from './curl_import';
import { import_openapi_document, is_openapi, parse_document } from './openapi';
import { import_own_collection, import_own_environment, import_own_request, is_own_collection, is_own_environment, is_own_request, is_postman_environment } from './own_files';
import { POSTMAN_V1, import_postman_collection, import_postman_environment, is_postman_v1 } from './postman_import';
import type { ImportResult } from './request_shape';

export type ImportOutcome =
  | { ok: true; collection?: ImportResult; environment?: Environment; message: string }
  | { ok: false; error: string };

const environment_message = (env: Environment) => `Imported environment "${env.name}" with ${env.vars.length} variable(s).`;

function left_out(result: ImportResult, tail: string): string {
  return result.secretsFound.length > 0 ? ` ${result.secretsFound.length} secret(s) left out${tail}` : '';
}

function from_curl(text: string): ImportOutcome {
  const parsed = parse_curl(text);
  if (!parsed.ok) return parsed;
  const collection = curl_collection(parsed.request, parsed.secrets);
  const skipped = parsed.skipped.length > 0 ? ` ${parsed.skipped.length} option(s) not imported: ${parsed.skipped.join(', ')}.` : '';
  const notes = parsed.notes.map((note) => ` ${note}`).join('');
  return { ok: true, collection, message: 'Imported 1 request from cURL.' + left_out(collection, '.') + skipped + notes };
}

function from_openapi(doc: Record<string, unknown>): ImportOutcome {
  const collection = import_openapi_document(doc);
  const base = collection.baseUrl ?? null;
  const count = `Imported ${collection.requestCount} request(s) from OpenAPI.`;
  // An empty address names no server: an environment holding it would take the place of the
  // user's active one and send every request to nowhere.
  if (base === null || base.trim() === '') return { ok: true, collection, message: count };
  const environment: Environment = { id: new_id(), name: `${collection.collections[0].name} env`, vars: [['baseUrl', base]] };
  return { ok: true, collection, environment, message: `${count} baseUrl set to ${base}.` };
}

/** The first word is "curl" or the text merely begins with those letters: the cURL importer decides. */
export function import_text(input: string): ImportOutcome {
  const text = input.trim();
  if (text.startsWith('curl')) return from_curl(text);
  const parsed = parse_document(text);
  const value = parsed.ok ? parsed.value : undefined;
  if (is_openapi(value)) return from_openapi(value);
  if (is_postman_environment(value)) {
    const env = import_postman_environment(text);
    return env.ok ? { ok: true, environment: env.value, message: environment_message(env.value) } : env;
  }
  if (is_own_environment(value)) {
    const env = import_own_environment(value as Record<string, unknown>);
    return { ok: true, environment: env, message: environment_message(env) };
  }
  if (is_postman_v1(value)) return { ok: false, error: POSTMAN_V1 };
  if (is_own_collection(value)) {
    const collection = import_own_collection(value as Record<string, unknown>);
    return { ok: true, collection, message: `Imported "${collection.collections[0].name}" with ${collection.requestCount} request(s).` };
  }
  if (is_own_request(value)) {
    const collection = import_own_request(value as Record<string, unknown>);
    return { ok: true, collection, message: `Imported request "${collection.collections[0].requests[0].name}".` };
  }
  const postman = import_postman_collection(text);
  if (!postman.ok) return postman;
  return {
    ok: true,
    collection: postman.value,
    message: `Imported ${postman.value.requestCount} request(s).` + left_out(postman.value, ' — connect a vault credential.'),
  };
}

/**
 * The outcome with its collections checked and put into the store's shape,
 * where the text was read (the import worker), so that the page need not walk
 * a large collection again in the frame that shows it. A collection the check
 * refuses is left unchecked: the page refuses it as before.
 */
export function checked_import(outcome: ImportOutcome): ImportOutcome {
  if (!outcome.ok || outcome.collection === undefined) return outcome;
  const checked = check_collections(outcome.collection.collections);
  if (!checked.ok) return outcome;
  return { ...outcome, collection: { ...outcome.collection, collections: checked.value, checked: true } };
}
