// The front end is embedded in the executable as a fixed set of files (one
// page, one script, one stylesheet, four fonts, and a module app-<id>.js per
// translation table but English's, which the script imports on demand), so
// names carry no hashes: the resource list in assets.gresource.xml names them.
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

export default defineConfig({
  plugins: [svelte()],
  // Component tests mount the browser build of Svelte in happy-dom.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.js', 'tests/**/*.test.js'],
    // The suite runs beside the native tests: a test that imports modules
    // afresh can wait seconds for a busy machine's transform.
    testTimeout: 30000,
  },
  base: './',
  build: {
    outDir: process.env.ZC_UI_OUT || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'app-[name].js',
        assetFileNames: (asset) => (/\.css$/.test(asset.names?.[0] ?? '') ? 'app.css' : 'fonts/[name][extname]'),
      },
    },
  },
});
