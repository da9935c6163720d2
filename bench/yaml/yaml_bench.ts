// The importers' YAML path (`parse_document`) against js-yaml, a plain YAML
// parser, on the same API descriptions, in the same process: prints, for each
// description, the median time of each and their ratio (the goal: at most 2×).
// The descriptions are generated in the styles of public ones: a 3 MB one of
// every shape the quick reader knows (markdown with "---" rules and PEM
// blocks, every block scalar, escaped line breaks, explicit keys, 3.1 type
// lists), and ones written as Asana's (3 MB), Docker's engine API and Scalar's
// Galaxy are. Each result is checked against the `yaml` package's, whose own
// time is printed beside them.
// Run: ui/node_modules/.bin/vite-node bench/yaml/yaml_bench.ts
import { createRequire } from 'node:module';
import { isDeepStrictEqual } from 'node:util';
// The page's own copy of the yaml package, for the reference result and its time alone.
import { parse } from '../../ui/node_modules/yaml/dist/index.js';
import { asana_like, docker_like, galaxy_like } from '../../ui/src/importers/description_styles';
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

const size = (text: string) => (text.length >= 1e6 ? `${(text.length / 1e6).toFixed(1)} MB` : `${Math.round(text.length / 1e3)} kB`);
const ms = (t: number) => (t < 10 ? t.toFixed(2) : t.toFixed(0));

const descriptions: [string, string][] = [
  ['every shape', large_description(3_000_000)],
  ["Asana's style", asana_like(3_000_000)],
  ["Docker engine's style", docker_like(450_000)],
  ["Galaxy's style", galaxy_like()],
];

for (const [name, text] of descriptions) {
  const reference = parse(text);
  const parsed = parse_document(text);
  if (!parsed.ok) throw new Error(parsed.error);
  const quick = read_plain_yaml(text.trim()) !== undefined;
  const same = isDeepStrictEqual(parsed.value, reference);
  // Small texts take more rounds so that their medians mean something.
  const rounds = text.length < 100_000 ? 51 : 7;
  const ours = median_ms(() => {
    if (!parse_document(text).ok) throw new Error('not read');
  }, rounds);
  const plain = median_ms(() => jsyaml.load(text), rounds);
  const package_time = median_ms(() => parse(text), 3);
  console.log(`YAML description, ${name}: ${size(text)}, read by ${quick ? 'the quick reader' : 'the yaml package (the quick reader gave up)'}, result ${same ? 'the same as' : 'DIFFERENT from'} the yaml package's`);
  console.log(`  parse_document: ${ms(ours)} ms, js-yaml: ${ms(plain)} ms, the yaml package alone: ${ms(package_time)} ms; ratio parse_document / js-yaml: ${(ours / plain).toFixed(2)}× (goal ≤ 2×)`);
  if (!same) process.exitCode = 1;
}
