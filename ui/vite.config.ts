import { defineConfig } from 'vite';

// The page is embedded in the executable and served from plorvex://localhost/,
// so every asset is referenced from the root and nothing is inlined.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  // The response shaper's worker is a module of its own, loaded from the page's origin.
  worker: { format: 'es' },
  server: { port: 5175, strictPort: true, host: '127.0.0.1' },
  // Every case gets 30 s (vitest's own default is 5 s), so that the light ones pass on a busy
  // machine too; the heavy ones name a longer limit (src/test_limits.ts). Each file runs in a
  // process of its own (forks); src/test_setup.ts keeps a worker answering its host between
  // cases, and a worker that ends gets a minute to close.
  test: {
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/test_setup.ts'],
    pool: 'forks',
    testTimeout: 30_000,
    hookTimeout: 60_000,
    teardownTimeout: 60_000,
  },
});
