// The exports that write files the user asks for: a collection as an OpenAPI
// document or as a git folder, and the console as audit files. A cancelled
// dialog writes nothing; a failure stops the export and is reported (files a
// folder export already wrote stay).
import { display_failure, make_folder, open_folder_dialog, save_dialog, write_text_file, type FileFilter } from '../bridge';
import { file_name_base, json_file_text } from '../collections/exports';
import type { LogEntry } from '../feedback/console_model';
import type { Collection } from '../workspace/document';
import { audit_csv, audit_json, audit_log } from './audit_export';
import { git_folder_files, parent_dirs } from './git_export';
import { export_openapi } from './openapi';

type OnError = (text: string) => void;

const picked = (path: unknown): path is string => typeof path === 'string' && path !== '';

async function reporting(onError: OnError, work: () => Promise<void>): Promise<void> {
  try {
    await work();
  } catch (e) {
    onError(display_failure(e));
  }
}

/** Asks where with the default name and filters, then writes what `content` makes of the chosen path. */
function save_text(name: string, filters: FileFilter[], content: (path: string) => string, onError: OnError): Promise<void> {
  return reporting(onError, async () => {
    const path = await save_dialog(name, filters);
    if (picked(path)) await write_text_file(path, content(path));
  });
}

export function export_openapi_file(collection: Collection, onError: OnError): Promise<void> {
  const name = file_name_base(collection.name) + '.openapi.json';
  return save_text(name, [{ name: 'OpenAPI spec', extensions: ['json'] }], () => json_file_text(export_openapi(collection)), onError);
}

export function export_git_folder(collection: Collection, onError: OnError): Promise<void> {
  return reporting(onError, async () => {
    const root = await open_folder_dialog(`Choose a folder to write "${collection.name}" into`);
    if (!picked(root)) return;
    const made = new Set<string>();
    for (const file of git_folder_files(collection)) {
      for (const dir of parent_dirs(file.path)) {
        if (made.has(dir)) continue;
        await make_folder(`${root}/${dir}`);
        made.add(dir);
      }
      await write_text_file(`${root}/${file.path}`, file.content);
    }
  });
}

/** The audit trail as CSV, or JSON when the chosen path ends in ".json"; nothing while the log is empty. */
export async function export_audit(logs: readonly LogEntry[], onError: OnError): Promise<void> {
  if (logs.length === 0) return;
  const filters = [
    { name: 'CSV', extensions: ['csv'] },
    { name: 'JSON', extensions: ['json'] },
  ];
  await save_text('vaviz-audit.csv', filters, (path) => (path.endsWith('.json') ? audit_json(logs) : audit_csv(logs)), onError);
}

export async function save_audit_log(logs: readonly LogEntry[], onError: OnError): Promise<void> {
  if (logs.length === 0) return;
  await save_text('vaviz-audit.log', [{ name: 'Log', extensions: ['log', 'txt'] }], () => audit_log(logs), onError);
}
