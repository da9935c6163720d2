// A browser storage stand-in for the tests of the preference readers.
export function memory_storage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k: string) => data.get(k) ?? null,
    key: (i: number) => Array.from(data.keys())[i] ?? null,
    removeItem: (k: string) => void data.delete(k),
    setItem: (k: string, v: string) => void data.set(k, String(v)),
  };
}

export function broken_storage(): Storage {
  const fail = () => {
    throw new Error('storage is not available');
  };
  return { length: 0, clear: fail, getItem: fail, key: fail, removeItem: fail, setItem: fail };
}

export function use_storage(s: Storage): void {
  (globalThis as { localStorage?: Storage }).localStorage = s;
}
