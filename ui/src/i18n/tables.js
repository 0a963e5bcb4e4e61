// The translation tables: finds them, and parses each one the first time it
// is asked for.
//
// Every file tables/<id>.js is a table (its form is described in en.js). The
// glob is eager so that the tables go into the one script of the build (the
// embedded resource list names fixed files, so no chunk may be split off);
// what makes start-up cheap is that a table module holds JSON text, which
// nothing parses until its language is used (en.js says why and how much).

const sources = import.meta.glob('./tables/*.js', { eager: true, import: 'default' });

// Table id -> its JSON text, as the modules export it.
const texts = new Map(
  Object.entries(sources).map(([path, text]) => [path.slice('./tables/'.length, -'.js'.length), text]),
);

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
  return [...texts.keys()];
}

// The table of a language id, or null when there is none. A table that does
// not parse counts as missing (its language shows English), said once on the
// console: the table checks refuse such a file, so this is a last guard that
// keeps a bad translation from blanking the page.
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

// The raw text of a table, for the checks that read its lines.
export function tableSource(id) {
  return texts.get(id) ?? null;
}

// Whether a table has been parsed yet (start-up parses only what it shows).
export function isParsed(id) {
  return parsed.has(id);
}
