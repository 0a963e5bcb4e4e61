// Checks over every translation table in src/i18n/tables/: the same keys as
// English, the same placeholders, the plural categories of the language, plain
// text, and no English left untranslated. They hold for whatever tables exist,
// so each new table is checked as soon as its file is added.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { LANGUAGES } from '../src/i18n/i18n.svelte.js';
import { loadTable, parseTable, table, tableIds } from '../src/i18n/tables.js';

// Every table but English is loaded on demand; the checks read them all.
await Promise.all(tableIds().map(loadTable));

// Texts that are rightly the same as English in a language: proper names,
// units and words the language shares. Reviewed by hand; add a text here
// only when it is the correct translation.
const SAME_AS_ENGLISH = {
  '*': ['Google Calendar', 'OK', 'Apple ID', '{n} min'],
  es: ['General', 'Idea', 'Agenda', 'Personal'],
  'es-MX': ['General', 'Idea', 'Agenda', 'Personal'],
  'pt-BR': ['Link'],
  'pt-PT': ['Agenda'],
  fr: ['Invitations', 'Notes', 'Version {v}'],
  de: ['Agenda', 'Details', 'In {account} · {calendar}', 'Link', 'Name (optional)', 'Offline', 'System', 'Version {v}'],
  it: ['Agenda', 'Idea', 'In {account} · {calendar}', 'Link', 'Offline', 'Password', 'Privacy'],
  nb: ['Send'],
  sv: ['Offline', 'Version {v}'],
  da: ['Link', 'Offline', 'Send', 'Version {v}'],
  pl: ['Link'],
  ro: ['Calendar', 'General', 'Link', 'Offline', 'Personal'],
  id: ['Offline', 'Link', 'Agenda', 'Edit'],
};

// The files as written, before the template literal is read.
const files = import.meta.glob('../src/i18n/tables/*.js', { query: '?raw', import: 'default', eager: true });
const fileOf = (id) => files[`../src/i18n/tables/${id}.js`];

const PLURAL = /^(.+)_(zero|one|two|few|many|other)$/;
const PLACEHOLDER = /\{(\w+)\}/g;

const english = table('en');
const families = new Set(Object.keys(english).map((key) => key.match(PLURAL)?.[1]).filter((base) => base && `${base}_one` in english && `${base}_other` in english));
const familyOf = (key) => {
  const base = key.match(PLURAL)?.[1];
  return families.has(base) ? base : null;
};
const localeOf = (id) => (id === 'es' ? 'es-ES' : id);

// The categories a family needs in a language: "one" and "other", which
// every table holds so that all share English's base keys, and every one
// that some whole count reaches.
function categoriesOf(id) {
  const rules = new Intl.PluralRules(localeOf(id));
  const reached = new Set(['one', 'other']);
  for (let count = 0; count < 1000; count++) reached.add(rules.select(count));
  return [...reached].sort();
}

const placeholders = (text) => [...text.matchAll(PLACEHOLDER)].map((m) => m[1]).sort();
// English text a key is compared with: a plural entry with its family's
// English "other" entry, so every category keeps the placeholders.
const englishFor = (key) => english[familyOf(key) ? `${familyOf(key)}_other` : key];

describe('start-up', () => {
  it('loads and parses only the chosen language and English', async () => {
    vi.resetModules();
    const tables = await import('../src/i18n/tables.js');
    const runtime = await import('../src/i18n/i18n.svelte.js');
    const parsed = () => tables.tableIds().filter((id) => tables.isParsed(id)).sort();
    expect(parsed()).toEqual([]);
    expect(tables.table('es'), 'not loaded before it is chosen').toBeNull();
    await runtime.applyLanguage('es', 'auto');
    runtime.t('save');
    runtime.tp('add_n', 2);
    runtime.t('no_such_key');
    expect(parsed()).toEqual(['en', 'es']);
  });

  it('goes from one language straight to the next, never through English', async () => {
    vi.resetModules();
    const runtime = await import('../src/i18n/i18n.svelte.js');
    await runtime.applyLanguage('de', 'auto');
    const german = runtime.t('save');
    const switching = runtime.applyLanguage('fr', 'auto');
    expect([runtime.i18n.lang, runtime.t('save')]).toEqual(['de', german]);
    await switching;
    expect(runtime.i18n.lang).toBe('fr');
    expect(runtime.t('save')).not.toBe(german);
  });

  it('a later choice wins over one still loading', async () => {
    vi.resetModules();
    const runtime = await import('../src/i18n/i18n.svelte.js');
    const first = runtime.applyLanguage('ja', 'auto');
    await runtime.applyLanguage('en', '24');
    await first;
    expect([runtime.i18n.lang, runtime.i18n.hour12]).toEqual(['en', false]);
  });

  it('every table but English is embedded beside the script', () => {
    const listed = [...readFileSync(join(import.meta.dirname, '..', 'assets.gresource.xml'), 'utf8')
      .matchAll(/<file>app-(.+)\.js<\/file>/g)].map((m) => m[1]);
    expect(listed.sort()).toEqual(tableIds().filter((id) => id !== 'en').sort());
  });
});

describe('the table form', () => {
  it('reads comments and the last comma, and refuses broken JSON', () => {
    expect(parseTable('\n// group\n"a": "A",\n  // another\n"b": "B {n}",\n')).toEqual({ a: 'A', b: 'B {n}' });
    expect(() => parseTable('"a": "A"\n"b": "B",\n')).toThrow();
  });

  it('English has the 350 base keys, twelve of them plural families', () => {
    expect(Object.keys(english)).toHaveLength(350);
    expect(families.size).toBe(12);
  });
});

describe.each(tableIds().sort())('table %s', (id) => {
  const entries = table(id);

  it('is named by a language of the list, parses, and holds no backslash', () => {
    expect(LANGUAGES.map(([lang]) => lang)).toContain(id);
    expect(entries, 'the table does not parse').not.toBeNull();
    // In a template literal a backslash is read before JSON sees it.
    expect(fileOf(id).split('\n').filter((line) => line.includes('\\'))).toEqual([]);
  });

  it('writes each key once', () => {
    const keys = [...fileOf(id).matchAll(/^\s*"([^"]+)"\s*:/gm)].map((m) => m[1]);
    expect(keys.filter((key, i) => keys.indexOf(key) !== i)).toEqual([]);
  });

  it('has exactly the base keys of English and the plural categories of its language', () => {
    const plain = (table) => Object.keys(table).filter((key) => !familyOf(key)).sort();
    expect(plain(entries)).toEqual(plain(english));
    expect(Object.keys(english).filter((key) => !(key in entries)), 'base keys missing').toEqual([]);
    const expected = categoriesOf(id);
    const byFamily = {};
    for (const key of Object.keys(entries).filter(familyOf)) {
      (byFamily[familyOf(key)] ??= []).push(key.match(PLURAL)[2]);
    }
    expect(Object.keys(byFamily).sort()).toEqual([...families].sort());
    for (const [family, categories] of Object.entries(byFamily)) {
      expect(categories.sort(), family).toEqual(expected);
    }
  });

  it('keeps the placeholders of English and writes plain, trimmed, non-empty text', () => {
    const faults = [];
    for (const [key, text] of Object.entries(entries)) {
      if (typeof text !== 'string' || text.trim() === '') faults.push([key, 'empty']);
      else if (text !== text.trim()) faults.push([key, 'spaces at an end']);
      else if (/<\/?[a-z!]|&(#\d+|#x[0-9a-f]+|[a-z]+);/i.test(text)) faults.push([key, 'mark-up']);
      else if (/[{}]/.test(text.replace(PLACEHOLDER, ''))) faults.push([key, 'a brace outside a placeholder']);
      else if (englishFor(key) !== undefined && placeholders(text).join() !== placeholders(englishFor(key)).join())
        faults.push([key, `placeholders ${placeholders(text)} instead of ${placeholders(englishFor(key))}`]);
    }
    expect(faults).toEqual([]);
  });

  it.skipIf(id === 'en')('translates every text (or the text is on the reviewed list)', () => {
    const allowed = new Set([...SAME_AS_ENGLISH['*'], ...(SAME_AS_ENGLISH[id] ?? [])]);
    const copied = Object.entries(entries).filter(
      ([key, text]) => text === english[key] && /\p{L}/u.test(text.replace(PLACEHOLDER, '')) && !allowed.has(text),
    );
    // A text that is right as it stands goes on SAME_AS_ENGLISH above.
    expect(copied).toEqual([]);
  });
});

// Texts that stand beside any count must not be bound to one of them.
describe('wording beside a count', () => {
  it('Russian: the text chosen for 1, 21, 31 … has no pronoun of one thing', () => {
    const rules = new Intl.PluralRules('ru');
    expect([1, 21, 31, 101].map((n) => rules.select(n))).toEqual(['one', 'one', 'one', 'one']);
    expect(table('ru').c_done_text_one).not.toMatch(/(^|\s)(Он|Она|Оно)\s/);
  });

  it('Polish: the units of the repeat interval are abbreviations, right for 1, 2 and 5 alike', () => {
    const pl = table('pl');
    expect(['unit_days', 'unit_weeks', 'unit_months', 'unit_years'].map((key) => pl[key].endsWith('.'))).toEqual([true, true, true, true]);
  });
});
