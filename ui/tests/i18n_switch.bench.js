// Benchmark of the translation runtime, run from ui/ with
//   npx vitest bench --run tests/i18n_switch.bench.js
// Goal: switching the language of a mounted page of 500 texts re-renders in
// under 16 ms (one frame). It also prints the size of all tables, raw and
// gzipped, and times what the tables cost the script's start-up in the form
// they are written (JSON text) against object literals of the same texts.
import { bench, describe } from 'vitest';
import { flushSync, mount } from 'svelte';
import { gzipSync } from 'node:zlib';
import { applyLanguage, t } from '../src/i18n/i18n.svelte.js';
import { loadTable, parseTable, table, tableIds, tableSource } from '../src/i18n/tables.js';
import Probe from './fixtures/I18nProbe.svelte';

const ids = tableIds().sort();
await Promise.all(ids.map(loadTable));
const raw = ids.reduce((sum, id) => sum + Buffer.byteLength(tableSource(id)), 0);
const gzip = gzipSync(Buffer.from(ids.map(tableSource).join(''))).length;
console.log(`tables: ${ids.length} (${ids.join(' ')}), ${raw} bytes raw, ${gzip} bytes gzip`);

const englishKeys = Object.keys(table('en'));
const keys = Array.from({ length: 500 }, (_, i) => englishKeys[i % englishKeys.length]);
const params = { n: 3, name: 'Ana', v: '0.2.0', date: '5 January', ago: '2 min ago' };

// Two languages taken in turn; both tables are parsed before timing, as
// after the first switch to each.
const languages = ids.includes('es') ? ['es', 'en'] : ['en', 'en'];
for (const id of languages) table(id);

const target = document.createElement('div');
document.body.append(target);
mount(Probe, { target, props: { keys, params, family: 'add_n', count: 3 } });
flushSync();
let turn = 0;

describe('language switch', () => {
  bench('a page of 500 texts', () => {
    applyLanguage(languages[turn++ % 2], turn % 3 === 0 ? '24' : 'auto');
    flushSync();
  }, { time: 2000 });

  bench('500 lookups without the page', () => {
    applyLanguage(languages[turn++ % 2], 'auto');
    for (const key of keys) t(key, params);
  }, { time: 1000 });
});

describe('first use of a language', () => {
  const largest = ids.reduce((a, b) => (tableSource(a).length >= tableSource(b).length ? a : b));
  bench(`parsing the largest table (${largest})`, () => {
    parseTable(tableSource(largest));
  }, { time: 1000 });
});

// Compiling and running the tables as the one script carries them; a fresh
// comment each time keeps the engine from reusing an earlier compilation.
describe('start-up cost of all tables', () => {
  const asText = ids.map((id) => `\`${tableSource(id)}\``).join(',\n');
  const asObjects = ids.map((id) => JSON.stringify(table(id))).join(',\n');
  let fresh = 0;
  bench('as JSON text (the form used)', () => {
    new Function(`// ${fresh++}\nreturn [${asText}];`)();
  }, { time: 1000 });
  bench('as object literals', () => {
    new Function(`// ${fresh++}\nreturn [${asObjects}];`)();
  }, { time: 1000 });
});
