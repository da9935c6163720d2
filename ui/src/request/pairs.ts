// Name/value lists: headers, query rows, variables.

export type Pair = [string, string];

/** The value of each name, a later pair of the same name winning. */
export function lookup_of(pairs: readonly Pair[]): Map<string, string> {
  return new Map(pairs.map(([name, value]) => [name, value]));
}

/** The value of the first header of that name, without regard to case. */
export function header_named(headers: readonly Pair[], name: string): string | null {
  const wanted = name.toLowerCase();
  return headers.find(([n]) => n.toLowerCase() === wanted)?.[1] ?? null;
}

export function has_header(headers: readonly Pair[], name: string): boolean {
  return header_named(headers, name) !== null;
}
