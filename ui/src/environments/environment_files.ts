// Environment files: reading an exported environment (this client's own or a
// Postman one) with the import dialog's readers, and writing one out.
import { display_failure, open_file_dialog, read_text_file } from '../bridge';
import { export_json_file, type JsonExport } from '../collections/exports';
import { import_own_environment, is_own_environment, is_postman_environment } from '../importers/own_files';
import { import_postman_environment } from '../importers/postman_import';
import type { Environment } from '../workspace/document';

export const NOT_JSON = 'Not a valid JSON file.';
export const NOT_ENVIRONMENT = 'Not an environment file — expected a Postman or Plorvex environment export.';

export const ENVIRONMENT_FILE: JsonExport = { ending: '.env.json', filter: { name: 'Plorvex API environment', extensions: ['json'] } };

/** The environment a file's text holds, or the sentence saying why there is none. */
export function read_environment_text(text: string): { ok: true; environment: Environment } | { ok: false; error: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, error: NOT_JSON };
  }
  if (is_own_environment(parsed)) return { ok: true, environment: import_own_environment(parsed as Record<string, unknown>) };
  if (is_postman_environment(parsed)) {
    const read = import_postman_environment(text);
    return read.ok ? { ok: true, environment: read.value } : read;
  }
  return { ok: false, error: NOT_ENVIRONMENT };
}

/** Asks for a file and reads it: null when the dialog was cancelled. */
export async function pick_environment_file(): Promise<{ ok: true; environment: Environment } | { ok: false; error: string } | null> {
  try {
    const path = await open_file_dialog({ name: 'Environment', extensions: ['json'] });
    if (typeof path !== 'string' || path === '') return null;
    return read_environment_text(await read_text_file(path));
  } catch (e) {
    return { ok: false, error: display_failure(e) };
  }
}

/** Writes the whole environment record; a failure goes to `onError`. */
export function export_environment(env: Environment, onError: (text: string) => void): Promise<void> {
  return export_json_file(env, ENVIRONMENT_FILE, onError);
}
