// Environment files: reading an exported environment (this client's own or a
// Postman one) and writing one out. The readers follow the import dialog's
// own and Postman environment importers; they stand here until that dialog's
// readers can be shared.
import { display_failure, open_file_dialog, read_text_file } from '../bridge';
import { export_json_file, type JsonExport } from '../collections/exports';
import type { Environment, Pair } from '../workspace/document';
import { new_id } from '../workspace/ids';

export const NOT_JSON = 'Not a valid JSON file.';
export const NOT_ENVIRONMENT = 'Not an environment file — expected a Postman or Plorvex environment export.';
const IMPORTED_NAME = 'Imported env';

export const ENVIRONMENT_FILE: JsonExport = { ending: '.env.json', filter: { name: 'Plorvex API environment', extensions: ['json'] } };

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text_of = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'string' ? v : JSON.stringify(v));
const name_of = (o: Obj) => (typeof o.name === 'string' && o.name !== '' ? o.name : IMPORTED_NAME);

export function read_postman_environment(o: Obj): Environment {
  const vars: Pair[] = [];
  const meta: Record<string, { secret: true }> = {};
  for (const entry of Array.isArray(o.values) ? o.values : []) {
    if (!is_object(entry) || entry.enabled === false || typeof entry.key !== 'string' || entry.key === '') continue;
    vars.push([entry.key, text_of(entry.value)]);
    if (entry.type === 'secret') meta[entry.key] = { secret: true };
  }
  const env: Environment = { id: new_id(), name: name_of(o), vars };
  if (Object.keys(meta).length > 0) env.meta = meta;
  return env;
}

export function read_own_environment(o: Obj): Environment {
  const vars: Pair[] = [];
  for (const entry of Array.isArray(o.vars) ? o.vars : []) {
    if (Array.isArray(entry) && entry.length > 0 && entry[0] !== undefined && entry[0] !== null) vars.push([text_of(entry[0]), text_of(entry[1])]);
  }
  const env: Environment = { id: new_id(), name: name_of(o), vars };
  if (is_object(o.meta)) env.meta = o.meta;
  return env;
}

/** The environment a file's text holds, or the sentence saying why there is none. */
export function read_environment_text(text: string): { ok: true; environment: Environment } | { ok: false; error: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ok: false, error: NOT_JSON };
  }
  if (is_object(parsed) && !Array.isArray(parsed.item)) {
    if (Array.isArray(parsed.values)) return { ok: true, environment: read_postman_environment(parsed) };
    if (Array.isArray(parsed.vars)) return { ok: true, environment: read_own_environment(parsed) };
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
