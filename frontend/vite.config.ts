import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// Two builds from one source tree: the product (index.html into dist/, embedded by the desktop shell)
// and, with --mode gallery, the component gallery used only by end-to-end tests (into dist-gallery/).
// "public/" holds the product mark's source files; it is not copied as is: the script imports the
// image, so the build writes it under assets/ with a content tag like the script and style sheet.
export default defineConfig(({ mode }) => {
  const gallery = mode === 'gallery';
  return {
    plugins: [react()],
    publicDir: false,
    base: '/',
    build: {
      outDir: gallery ? 'dist-gallery' : 'dist',
      emptyOutDir: true,
      // The content policy admits images from the origin; keep the mark a file, never inlined.
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rollupOptions: { input: gallery ? 'gallery.html' : 'index.html' },
    },
    test: {
      environment: 'jsdom',
      include: ['src/**/*.test.{ts,tsx}'],
      setupFiles: ['src/test_setup.ts', 'test_limits.ts'],
      // Screens render whole trees under jsdom; on a machine busy with other builds and the
      // end-to-end tests a case that takes one second alone can take ten. The limits are there
      // to end a case that hangs, not to measure speed.
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  };
});
