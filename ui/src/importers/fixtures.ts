/// <reference types="node" />
// The importers' fixture files (tests only): real documents and exports kept in tests/fixtures/importers.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const FIXTURES = fileURLToPath(new URL('../../../tests/fixtures/importers/', import.meta.url));

export function fixture(name: string): string {
  return readFileSync(FIXTURES + name, 'utf8');
}
