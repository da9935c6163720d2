// The importers' YAML path (`parse_document`) against js-yaml, a plain YAML
// parser, on the same 3 MB API description, in the same process: prints the
// median time of each and their ratio (the goal: at most 2×). The `yaml`
// package's own time is printed beside them.
// Run: ui/node_modules/.bin/vite-node bench/yaml/yaml_bench.ts
import { createRequire } from 'node:module';
// The page's own copy of the yaml package, for the description's text and its time alone.
import { parse, stringify } from '../../ui/node_modules/yaml/dist/index.js';
import { parse_document } from '../../ui/src/importers/openapi';

const jsyaml = createRequire(import.meta.url)('js-yaml') as { load(text: string): unknown };

function description(): string {
  const paths: Record<string, unknown> = {};
  const schemas: Record<string, unknown> = {};
  for (let i = 0; ; i++) {
    paths[`/resources${i}/{id}`] = {
      get: {
        operationId: `getResource${i}`,
        summary: `Returns resource ${i}: one of the things this service keeps, with its history and owners`,
        description: `Returns the resource with the given id.\n\nThe answer holds every field, # comments included,\nand "quoted" words.\n`,
        tags: ['resources', `group-${i % 7}`],
        parameters: [
          { name: 'id', in: 'path', required: true, schema: { type: 'string', format: 'uuid' } },
          { name: 'expand', in: 'query', required: false, schema: { type: 'array', items: { type: 'string', enum: ['owners', 'history'] } } },
        ],
        responses: { '200': { description: 'OK', content: { 'application/json': { schema: { $ref: `#/components/schemas/Resource${i}` } } } }, '404': { description: 'Not found' } },
      },
    };
    schemas[`Resource${i}`] = {
      type: 'object',
      required: ['id', 'name'],
      properties: { id: { type: 'string', format: 'uuid' }, name: { type: 'string', example: `name ${i}` }, size: { type: 'integer', example: i }, ratio: { type: 'number', example: 0.5 }, active: { type: 'boolean', default: true } },
    };
    if (i % 200 === 0 && stringify({ paths, schemas }).length > 3_000_000) break;
  }
  return stringify({ openapi: '3.0.3', info: { title: 'Bench', version: '1.0.0' }, servers: [{ url: 'https://api.example.com/v1' }], paths, components: { schemas } });
}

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

const text = description();
const ours = median_ms(() => {
  if (!parse_document(text).ok) throw new Error('not read');
});
const plain = median_ms(() => jsyaml.load(text));
const package_time = median_ms(() => parse(text), 3);
console.log(`YAML description: ${(text.length / 1e6).toFixed(1)} MB`);
console.log(`parse_document: ${ours.toFixed(0)} ms, js-yaml: ${plain.toFixed(0)} ms, the yaml package alone: ${package_time.toFixed(0)} ms`);
console.log(`ratio parse_document / js-yaml: ${(ours / plain).toFixed(2)}× (goal ≤ 2×)`);
