// Capture rules: one value taken out of a response into a variable.
import { follow_path, parse_json, value_text, type Parsed } from './json_values';
import { header_named, type Pair } from './pairs';

export interface Capture {
  var: string;
  source: string;
  path: string;
}

/** A rule with a blank variable or path is neither stored nor applied. */
export function is_usable_capture(rule: Capture): boolean {
  return rule.var.trim() !== '' && rule.path.trim() !== '';
}

/**
 * The [var, value] pairs of the rules that found a value, in rule order. The
 * body is parsed at most once, when the first "json" rule needs it; a dotted
 * path has no bracket syntax ("items[0]" is a member of that very name).
 */
export function apply_captures(rules: readonly Capture[], body: string, headers: readonly Pair[]): Pair[] {
  let parsed: Parsed | null = null;
  const json = () => (parsed ??= parse_json(body));
  const found: Pair[] = [];
  for (const rule of rules) {
    if (!is_usable_capture(rule)) continue;
    let value: unknown;
    if (rule.source === 'header') value = header_named(headers, rule.path);
    else if (rule.source === 'json') {
      const doc = json();
      value = doc.ok ? follow_path(doc.value, rule.path.split('.')) : undefined;
    }
    if (value === undefined || value === null || value === '') continue;
    found.push([rule.var, value_text(value)]);
  }
  return found;
}

const SETTER = String.raw`(?:postman\.setEnvironmentVariable|pm\.environment\.set|pm\.collectionVariables\.set|pm\.globals\.set)`;
const QUOTED = '(["\'`])([^"\'`]*)\\1';
const PARSED_RESPONSE = String.raw`(?:JSON\s*\.\s*parse\s*\(\s*responseBody\s*\)|pm\.response\.json\s*\(\s*\)|JSON\s*\.\s*parse\s*\(\s*pm\.response\.text\s*\(\s*\)\s*\))`;
const RESPONSE_JSON = String.raw`(?:pm\.response\.json\s*\(\s*\)|JSON\s*\.\s*parse\s*\(\s*responseBody\s*\))`;
const PATH = String.raw`([A-Za-z0-9_.\[\]]+)`;

const DECLARATION = new RegExp(String.raw`\b(?:var|let|const)\s+([A-Za-z_$][\w$]*)\s*=\s*` + PARSED_RESPONSE, 'g');
const SET_CALL = new RegExp(SETTER + String.raw`\s*\(\s*` + QUOTED + String.raw`\s*,\s*(.+)\)\s*;?\s*$`);
const HEADER_READ = new RegExp(String.raw`(?:postman\.getResponseHeader|pm\.response\.headers\.get)\s*\(\s*` + QUOTED + String.raw`\s*\)`);
const JSON_READ = new RegExp(RESPONSE_JSON + String.raw`\.` + PATH);
const VARIABLE_READ = /^([A-Za-z_$][\w$]*)\.([A-Za-z0-9_.[\]]+)$/;

function response_variables(script: string): Set<string> {
  return new Set(Array.from(script.matchAll(DECLARATION), (m) => m[1]));
}

function rule_of_line(line: string, variables: Set<string>): Capture | null {
  const call = SET_CALL.exec(line);
  if (call === null) return null;
  const name = call[2];
  const expression = call[3].trim();
  const header = HEADER_READ.exec(expression);
  if (header !== null) return { var: name, source: 'header', path: header[2] };
  const json = JSON_READ.exec(expression);
  if (json !== null) return { var: name, source: 'json', path: json[1] };
  const read = VARIABLE_READ.exec(expression);
  if (read !== null && variables.has(read[1])) return { var: name, source: 'json', path: read[2] };
  return null;
}

/** Capture rules from the variable-setting lines of a Postman test script, in line order. */
export function captures_from_postman(lines: readonly string[]): Capture[] {
  const variables = response_variables(lines.join('\n'));
  const rules: Capture[] = [];
  for (const line of lines) {
    const rule = rule_of_line(line.trim(), variables);
    if (rule !== null) rules.push(rule);
  }
  return rules;
}
