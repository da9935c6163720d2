// Postman scripts (`pm.*`) rewritten into this client's script API (`vaviz.*`).
// Each rule applies to every occurrence, in the table's order; what is left
// over is reported line by line.

/** [pattern, replacement, the pattern must end a word]. */
type Rule = [string, string, boolean?];

const RULES: Rule[] = [
  ['pm.test(', 'vaviz.check('],
  ['pm.expect(', 'vaviz.expect('],
  ['pm.response.code', 'vaviz.response.status', true],
  ['pm.response.responseTime', 'vaviz.response.time', true],
  ['pm.response.headers.get(', 'vaviz.response.header('],
  ['pm.response.json', 'vaviz.response.json', true],
  ['pm.response.text', 'vaviz.response.text', true],
  ...(['environment', 'globals', 'collectionVariables'] as const).flatMap((scope): Rule[] => {
    const target = { environment: 'env', globals: 'global', collectionVariables: 'collection' }[scope];
    return ['get', 'set', 'unset'].map((op): Rule => [`pm.${scope}.${op}(`, `vaviz.vars.${target}.${op}(`]);
  }),
  ['pm.variables.get(', 'vaviz.vars.get('],
  ['pm.variables.set(', 'vaviz.vars.set('],
];

const LATER_RULES: Rule[] = [
  ['pm.request.headers.get(', 'vaviz.request.header('],
  ['pm.request.url', 'vaviz.request.url', true],
  ['pm.request.method', 'vaviz.request.method', true],
  ['.to.not.', '.not.'],
  ['.not.to.', '.not.'],
  ['.to.have.property(', '.toHave('],
  ['.to.be.at.least(', '.atLeast('],
  ['.to.be.at.most(', '.atMost('],
  ['.to.be.above(', '.above('],
  ['.to.be.below(', '.below('],
  ['.to.be.a(', '.toBeType('],
  ['.to.be.an(', '.toBeType('],
  ['.to.be.true', '.toBeTrue()', true],
  ['.to.be.false', '.toBeFalse()', true],
  ['.to.be.null', '.toBeNull()', true],
  ['.to.be.ok', '.toBeOk()', true],
  ['.to.be.empty', '.toBeEmpty()', true],
  ['.to.eql(', '.toEqual('],
  ['.to.equal(', '.toBe('],
  ['.to.include(', '.toContain('],
  ['.to.contain(', '.toContain('],
  ['.to.match(', '.toMatch('],
  ['.to.exist', '.toExist()', true],
  ['.not.have.property(', '.not.toHave('],
  ['.not.be.a(', '.not.toBeType('],
  ['.not.be.an(', '.not.toBeType('],
  ['.not.be.true', '.not.toBeTrue()', true],
  ['.not.be.false', '.not.toBeFalse()', true],
  ['.not.be.null', '.not.toBeNull()', true],
  ['.not.be.ok', '.not.toBeOk()', true],
  ['.not.eql(', '.not.toEqual('],
  ['.not.equal(', '.not.toBe('],
  ['.not.include(', '.not.toContain('],
  ['.not.contain(', '.not.toContain('],
];

const WORD_START = '(?<![\\w$])';
const WORD_END = '(?![\\w$])';
const escape_pattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function rule_pattern([text, , word_end]: Rule): RegExp {
  const start = text.startsWith('pm') ? WORD_START : '';
  return new RegExp(start + escape_pattern(text) + (word_end ? WORD_END : ''), 'g');
}

/** pm.request.headers.add/upsert({key: K, value: V}) → vaviz.request.setHeader(K, V). */
const HEADER_ADD = /(?<![\w$])pm\.request\.headers\.(?:add|upsert)\(\s*\{\s*key\s*:\s*([^,]*?)\s*,\s*value\s*:\s*([\s\S]*?)\s*\}\s*\)/g;

const apply = (code: string, rules: Rule[]) => rules.reduce((text, rule) => text.replace(rule_pattern(rule), () => rule[1]), code);

const LEFT_OVER = new RegExp(`${WORD_START}pm\\.|\\.to\\.(?:be|have|not)${WORD_END}`);

export interface ConvertedScript {
  code: string;
  warnings: string[];
}

export function convert_postman_script(script: string): ConvertedScript {
  let code = apply(script, RULES);
  code = code.replace(HEADER_ADD, (_, key: string, value: string) => `vaviz.request.setHeader(${key}, ${value})`);
  code = apply(code, LATER_RULES);
  const warnings: string[] = [];
  code.split('\n').forEach((line, i) => {
    if (LEFT_OVER.test(line)) warnings.push(`line ${i + 1}: couldn't fully convert — review: ${line.trim().slice(0, 80)}`);
  });
  if (script.includes('pm.response.to.have.status')) {
    warnings.push('pm.response.to.have.status(n) → use vaviz.check("status", () => vaviz.expect(vaviz.response.status).toBe(n))');
  }
  return { code, warnings };
}
