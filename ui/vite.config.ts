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
  test: { include: ['src/**/*.test.ts'] },
});
