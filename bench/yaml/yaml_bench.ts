// The importers' YAML path (`parse_document`) against js-yaml, a plain YAML
// parser, on the same generated 3 MB API description, in the same process:
// prints the median time of each and their ratio (the goal: at most 2×). The
// description holds what public ones do (markdown with "---" rules and PEM
// blocks, folded and literal blocks with every chomping indicator, escaped
// line breaks in double quotes, quoted and explicit keys, 3.1 type lists); the
// result is checked against the `yaml` package's, whose own time is printed
// beside them.
// Run: ui/node_modules/.bin/vite-node bench/yaml/yaml_bench.ts
import { createRequire } from 'node:module';
import { isDeepStrictEqual } from 'node:util';
// The page's own copy of the yaml package, for the reference result and its time alone.
import { parse } from '../../ui/node_modules/yaml/dist/index.js';
import { large_description } from '../../ui/src/importers/large_description';
import { parse_document } from '../../ui/src/importers/openapi';
import { read_plain_yaml } from '../../ui/src/importers/yaml_fast';

const jsyaml = createRequire(import.meta.url)('js-yaml') as { load(text: string): unknown };

function median_ms(run: () => unknown, rounds = 7): number {
  run();
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b)[Math.floor(rounds / 2)];
}

const text = large_description(3_000_000);
const reference = parse(text);
const parsed = parse_document(text);
if (!parsed.ok) throw new Error(parsed.error);
const quick = read_plain_yaml(text.trim()) !== undefined;
const same = isDeepStrictEqual(parsed.value, reference);
const ours = median_ms(() => {
  if (!parse_document(text).ok) throw new Error('not read');
});
const plain = median_ms(() => jsyaml.load(text));
const package_time = median_ms(() => parse(text), 3);
console.log(`YAML description: ${(text.length / 1e6).toFixed(1)} MB, read by ${quick ? 'the quick reader' : 'the yaml package (the quick reader gave up)'}, result ${same ? 'the same as' : 'DIFFERENT from'} the yaml package's`);
console.log(`parse_document: ${ours.toFixed(0)} ms, js-yaml: ${plain.toFixed(0)} ms, the yaml package alone: ${package_time.toFixed(0)} ms`);
console.log(`ratio parse_document / js-yaml: ${(ours / plain).toFixed(2)}× (goal ≤ 2×)`);
if (!same) process.exitCode = 1;
