// Data files that drive a run: a JSON array of objects, or CSV with a header line.
import type { Pair } from '../workspace/document';

export interface DataTable {
  columns: string[];
  rows: Pair[][];
}

function cell_text(value: unknown): string {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

function json_table(text: string): DataTable {
  const parsed: unknown = JSON.parse(text);
  const elements: unknown[] = Array.isArray(parsed) ? parsed : [];
  const columns: string[] = [];
  const seen = new Set<string>();
  const rows = elements.map((element): Pair[] => {
    if (typeof element !== 'object' || element === null) return [];
    return Object.keys(element).map((key) => {
      if (!seen.has(key)) {
        seen.add(key);
        columns.push(key);
      }
      return [key, cell_text((element as Record<string, unknown>)[key])];
    });
  });
  return { columns, rows };
}

/** The records of a CSV text, each a list of fields; blank lines are dropped. */
export function csv_records(text: string): string[][] {
  const records: string[][] = [];
  let record: string[] = [];
  let field = '';
  let quoted = false;
  const end_field = () => {
    record.push(field);
    field = '';
  };
  const end_record = () => {
    end_field();
    if (!(record.length === 1 && record[0] === '')) records.push(record);
    record = [];
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') end_field();
    else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      end_record();
    } else field += c;
  }
  if (field !== '' || record.length > 0) end_record();
  return records;
}

function csv_table(text: string): DataTable {
  const [head, ...rest] = csv_records(text);
  if (head === undefined) return { columns: [], rows: [] };
  const columns = head.map((name) => name.trim());
  return { columns, rows: rest.map((values) => columns.map((name, i): Pair => [name, values[i] ?? ''])) };
}

export const JSON_OBJECT_REFUSAL = 'A JSON data file holds an array of rows, such as [{"id": 1}, {"id": 2}]; this file holds one object, so it starts no run.';

/** The refusal of a text that begins like a JSON object: its lines are no rows of a table. */
function refuse_json_object(text: string): never {
  JSON.parse(text);
  throw new Error(JSON_OBJECT_REFUSAL);
}

/**
 * A text that begins as a JSON object does: "{", then a quoted name or the
 * closing brace. A CSV header such as "{id},name" or "{{user}},{{pass}}" does not.
 */
const begins_json_object = (text: string) => /^\{\s*["}]/.test(text);

/**
 * A data file's table; a JSON text that does not parse throws the parser's
 * error, and a JSON object (a file picked by mistake) throws the refusal. A
 * CSV text whose first column name begins with "{" is CSV.
 */
export function parse_data_file(text: string): DataTable {
  const trimmed = text.trim();
  if (begins_json_object(trimmed)) refuse_json_object(trimmed);
  return trimmed.startsWith('[') ? json_table(trimmed) : csv_table(trimmed);
}
