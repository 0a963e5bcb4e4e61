// The translation tables: finds them, loads a language's table the first
// time it is asked for, and parses each one once.
//
// Every file tables/<id>.js is a table (its form is described in en.js).
// English is in the page's one script: its texts stand in for any key
// another table lacks, so it is always needed. Every other table is a module
// of its own, app-<id>.js beside the script (a fixed name, listed in the
// embedded resource list), fetched only when its language is chosen. Kept in
// the script, the 21 tables a page does not show cost the web process about
// 2 MB: their text, held as the script's source and again as its literals.

import english from './tables/en.js';

const modules = import.meta.glob(['./tables/*.js', '!./tables/en.js'], { import: 'default' });
const idOf = (path) => path.slice('./tables/'.length, -'.js'.length);

// Table id -> the function that loads its module.
const loaders = new Map(Object.entries(modules).map(([path, load]) => [idOf(path), load]));

// Table id -> its JSON text, once its module is loaded.
const texts = new Map([['en', english]]);

// Table id -> the load under way.
const loading = new Map();

// Table id -> parsed table; kept for the page's life (a table never changes).
const parsed = new Map();

// Comment lines go, and the comma every pair line ends with: what is left
// is the body of one JSON object.
export function parseTable(text) {
  const body = text.replace(/^[ \t]*\/\/.*$/gm, '').trim().replace(/,$/, '');
  return JSON.parse(`{${body}}`);
}

// The ids that have a table, in no particular order.
export function tableIds() {
  return [...texts.keys(), ...[...loaders.keys()].filter((id) => !texts.has(id))];
}

// Loads the table of a language id: null when table(id) can answer at once
// (English, a table loaded already, an id with no table), else a promise
// that resolves once it can. A module that does not load counts as missing
// (its language shows English), said on the console; the next call tries
// again.
export function loadTable(id) {
  if (texts.has(id) || !loaders.has(id)) return null;
  let load = loading.get(id);
  if (!load) {
    load = loaders
      .get(id)()
      .then(
        (text) => texts.set(id, text),
        (error) => console.error(`translation table ${id}: ${error.message}`),
      )
      .finally(() => loading.delete(id));
    loading.set(id, load);
  }
  return load;
}

// The table of a language id, or null when there is none or it is not
// loaded yet. A table that does not parse counts as missing (its language
// shows English), said once on the console: the table checks refuse such a
// file, so this is a last guard that keeps a bad translation from blanking
// the page.
export function table(id) {
  let entries = parsed.get(id);
  if (entries === undefined) {
    const text = texts.get(id);
    if (text === undefined) return null;
    try {
      entries = parseTable(text);
    } catch (error) {
      console.error(`translation table ${id}: ${error.message}`);
      entries = null;
    }
    parsed.set(id, entries);
  }
  return entries;
}

// The raw text of a loaded table, for the checks that read its lines.
export function tableSource(id) {
  return texts.get(id) ?? null;
}

// Whether a table has been parsed yet (start-up parses only what it shows).
export function isParsed(id) {
  return parsed.has(id);
}
