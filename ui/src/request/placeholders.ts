// The double-brace placeholder language and the merging of variable scopes.
import { dynamic_value } from './dynamic_variables';
import { lookup_of, type Pair } from './pairs';

const MAX_PASSES = 10;

/** Two braces, optional white space, a name of letters, digits, "_", ".", "$", "-", white space, two braces. */
function placeholder_pattern(): RegExp {
  return /\{\{\s*([A-Za-z0-9_.$-]+)\s*\}\}/g;
}

export function is_dynamic_name(name: string): boolean {
  return name.startsWith('$');
}

/** How a filled-in value is written into the text: as it is, or encoded for where it stands. */
export type ValueWriter = (value: string) => string;

const as_is: ValueWriter = (value) => value;

function replace_once(text: string, lookup: Map<string, string>, write: ValueWriter): string {
  return text.replace(placeholder_pattern(), (written: string, name: string) => {
    const value = is_dynamic_name(name) ? dynamic_value(name) : lookup.get(name);
    return value === undefined || value === null ? written : write(value);
  });
}

/**
 * Fills every placeholder whose name the pairs hold (an empty value included)
 * and every known dynamic variable; values may hold placeholders of their own,
 * filled by the following passes, at most ten. `write` encodes each filled-in
 * value for where it stands (a form body's values, say); it must keep the
 * value's own placeholders readable for the following passes.
 */
export function resolve_placeholders(text: string, pairs: readonly Pair[], write?: ValueWriter): string;
export function resolve_placeholders(text: string | null | undefined, pairs: readonly Pair[], write?: ValueWriter): string | null | undefined;
export function resolve_placeholders(text: string | null | undefined, pairs: readonly Pair[], write: ValueWriter = as_is): string | null | undefined {
  if (text === null || text === undefined || text === '') return text;
  const lookup = lookup_of(pairs);
  let current = text;
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    const next = replace_once(current, lookup, write);
    if (next === current) break;
    current = next;
  }
  return current;
}

/** Every placeholder name in order, repeats kept, dynamic names included. */
export function all_placeholder_names(text: string | null | undefined): string[] {
  if (!text) return [];
  return Array.from(text.matchAll(placeholder_pattern()), (m) => m[1]);
}

/** The names of the placeholders in the text, in order, repeats kept; names beginning with "$" are left out. */
export function placeholder_names(text: string | null | undefined): string[] {
  return all_placeholder_names(text).filter((name) => !is_dynamic_name(name));
}

/**
 * Merges variable lists, lowest precedence first. A blank name is skipped; an
 * empty value never replaces a value already set. Each name appears once, where
 * it first appeared, with its last accepted value.
 */
export function merge_scopes(...lists: readonly (readonly Pair[])[]): Pair[] {
  const merged = new Map<string, string>();
  for (const list of lists) {
    for (const [name, value] of list) {
      if (name.trim() === '') continue;
      const had = merged.get(name);
      if (value === '' && had !== undefined) continue;
      merged.set(name, value);
    }
  }
  return Array.from(merged);
}
