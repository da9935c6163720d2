// The dynamic variables: names beginning with "$" that get a fresh value at
// every occurrence. They are never looked up in a variable scope.
import { new_id } from '../workspace/ids';

const FIRST_NAMES = ['Alex', 'Sam', 'Jordan', 'Riya', 'Noah', 'Mia', 'Kai', 'Ana', 'Leo', 'Zoe', 'Omar', 'Iris'];
const LAST_NAMES = ['Kim', 'Patel', 'Silva', 'Ono', 'Novak', 'Diaz', 'Haas', 'Roy', 'Vega', 'Cole'];
const COLORS = ['red', 'green', 'blue', 'amber', 'violet', 'cyan', 'magenta', 'teal'];
const WORDS = ['lorem', 'ipsum', 'dolor', 'amet', 'nimbus', 'vector', 'quartz', 'onyx'];

/** A uniformly drawn integer from lo to hi inclusive (rejection sampling over 32 random bits). */
export function random_int(lo: number, hi: number): number {
  const span = hi - lo + 1;
  const limit = Math.floor(0x1_0000_0000 / span) * span;
  const word = new Uint32Array(1);
  for (;;) {
    crypto.getRandomValues(word);
    if (word[0] < limit) return lo + (word[0] % span);
  }
}

function pick(list: readonly string[]): string {
  return list[random_int(0, list.length - 1)];
}

const GENERATORS = new Map<string, () => string>([
  ['$guid', new_id],
  ['$randomUUID', new_id],
  ['$timestamp', () => String(Math.floor(Date.now() / 1000))],
  ['$isoTimestamp', () => new Date().toISOString()],
  ['$randomInt', () => String(random_int(0, 1000))],
  ['$randomBoolean', () => (random_int(0, 1) === 1 ? 'true' : 'false')],
  ['$randomFirstName', () => pick(FIRST_NAMES)],
  ['$randomLastName', () => pick(LAST_NAMES)],
  ['$randomFullName', () => `${pick(FIRST_NAMES)} ${pick(LAST_NAMES)}`],
  ['$randomUserName', () => `${pick(FIRST_NAMES).toLowerCase()}_${random_int(0, 9998)}`],
  [
    '$randomEmail',
    () => `${pick(FIRST_NAMES).toLowerCase()}.${pick(LAST_NAMES).toLowerCase()}${random_int(0, 998)}@example.com`,
  ],
  ['$randomIP', () => [0, 1, 2, 3].map(() => random_int(1, 254)).join('.')],
  ['$randomColor', () => pick(COLORS)],
  ['$randomWord', () => pick(WORDS)],
]);

/** A fresh value for a dynamic variable, or null for a name outside the table. */
export function dynamic_value(name: string): string | null {
  const generate = GENERATORS.get(name);
  return generate === undefined ? null : generate();
}

export function is_dynamic_variable(name: string): boolean {
  return GENERATORS.has(name);
}
