// Only the state modules talk to the backend: a view that imported the
// command facade (or the bridge under it) would change what the page shows
// behind the state's back. A scan of the sources keeps that true.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';

const SRC = join(import.meta.dirname, '..', 'src');

function sources(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(js|svelte)$/.test(entry.name) && !/\.test\.js$/.test(entry.name) ? [path] : [];
  });
}

// Static imports, re-exports and dynamic imports alike.
const importsOf = (text) =>
  [...text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"]([^'"]+)['"]/g)].map((m) => m[1]);

describe('the backend is reached only from src/state/', () => {
  // Each import as the source file it names, relative to src/.
  const files = sources(SRC).map((path) => ({
    name: relative(SRC, path),
    targets: importsOf(readFileSync(path, 'utf8'))
      .filter((spec) => spec.startsWith('.'))
      .map((spec) => relative(SRC, resolve(dirname(path), spec)).replace(/(\.js)?$/, '.js')),
  }));

  test.each([
    ['the command facade', 'lib/api.js', (name) => name.startsWith('state/')],
    ['the bridge', 'lib/bridge.js', (name) => name.startsWith('state/') || name === 'lib/api.js'],
  ])('%s', (_, target, allowed) => {
    const offenders = files.filter((f) => !allowed(f.name) && f.targets.includes(target)).map((f) => f.name);
    expect(offenders).toEqual([]);
  });

  test('the scan sees the imports it looks for', () => {
    expect(files.find((f) => f.name === 'state/app.svelte.js').targets).toEqual(expect.arrayContaining(['lib/api.js', 'lib/bridge.js']));
    expect(importsOf(`import { api } from "../../lib/api.js";\nconst m = import('./bridge.js');`))
      .toEqual(['../../lib/api.js', './bridge.js']);
  });
});
