import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { configDefaults, defineConfig } from 'vitest/config';

// The test files that replace a module with vi.mock. Every other test file shares one jsdom and
// one module graph per worker with the files that worker ran before it (isolate: false): setting
// up jsdom and importing the interface again for each of fifty files took four fifths of the
// suite's time. A replaced module would stay replaced for the files after it, so these files
// keep an environment of their own; each test's own state is reset by src/test_setup.ts.
function files_that_mock(): string[] {
  const root = fileURLToPath(new URL('.', import.meta.url));
  return readdirSync(join(root, 'src'), { recursive: true, encoding: 'utf8' })
    .filter((file) => /\.test\.tsx?$/.test(file))
    .map((file) => join('src', file))
    .filter((file) => readFileSync(join(root, file), 'utf8').includes('vi.mock('));
}

// Two builds from one source tree: the product (index.html into dist/, embedded by the desktop shell)
// and, with --mode gallery, the component gallery used only by end-to-end tests (into dist-gallery/).
// "public/" holds the product mark's source files; it is not copied as is: the script imports the
// image, so the build writes it under assets/ with a content tag like the script and style sheet.
export default defineConfig(({ mode }) => {
  const gallery = mode === 'gallery';
  const mocking = mode === 'test' ? files_that_mock() : [];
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
      setupFiles: ['src/test_setup.ts', 'test_limits.ts'],
      // Screens render whole trees under jsdom; on a machine busy with other builds and the
      // end-to-end tests a case that takes one second alone can take ten. The limits are there
      // to end a case that hangs, not to measure speed.
      testTimeout: 60_000,
      hookTimeout: 60_000,
      projects: [
        {
          extends: true,
          test: {
            name: 'shared',
            include: ['src/**/*.test.{ts,tsx}'],
            exclude: [...configDefaults.exclude, ...mocking],
            isolate: false,
          },
        },
        { extends: true, test: { name: 'isolated', include: mocking, isolate: true } },
      ],
    },
  };
});
