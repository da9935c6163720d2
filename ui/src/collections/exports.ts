// The collection tree's own JSON files: a record exactly as the document holds it.
import { display_failure, save_dialog, write_text_file, type FileFilter } from '../bridge';

/** The item's name with every run of characters other than letters, digits, "_", "." and "-" made one "-". */
export function file_name_base(name: string): string {
  return name.replace(/[^A-Za-z0-9_.-]+/g, '-');
}

/** Two-space indented JSON without a final line break. */
export function json_file_text(value: unknown): string {
  return JSON.stringify(value, null, 2);
}

export interface JsonExport {
  ending: string;
  filter: FileFilter;
}

export const COLLECTION_FILE: JsonExport = { ending: '.vaviz.json', filter: { name: 'Plorvex API collection', extensions: ['json'] } };
export const FOLDER_FILE: JsonExport = { ending: '.folder.json', filter: { name: 'Plorvex API folder', extensions: ['json'] } };
export const REQUEST_FILE: JsonExport = { ending: '.request.json', filter: { name: 'Plorvex API request', extensions: ['json'] } };

/** Asks where, then writes; a cancelled dialog writes nothing, a failure goes to `onError`. */
export async function export_json_file(record: { name: string }, kind: JsonExport, onError: (text: string) => void): Promise<void> {
  try {
    const path = await save_dialog(file_name_base(record.name) + kind.ending, [kind.filter]);
    if (typeof path !== 'string' || path === '') return;
    await write_text_file(path, json_file_text(record));
  } catch (e) {
    onError(display_failure(e));
  }
}
