/** A random version-4 UUID (the page runs in a secure context, so randomUUID exists). */
export function new_id(): string {
  return crypto.randomUUID();
}

export function now_iso(): string {
  return new Date().toISOString();
}
