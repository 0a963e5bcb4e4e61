// The translation runtime over small fixture tables, so that plural rules of
// languages without a table yet (Polish, Russian, Romanian, Japanese) can be
// checked; the real tables are checked in i18n_tables.test.js.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';

const FIXTURE = vi.hoisted(() => {
  const family = (one, few, many, other) =>
    Object.fromEntries(
      Object.entries({ one, few, many, other })
        .filter(([, text]) => text !== undefined)
        .map(([category, text]) => [`apples_${category}`, text]),
    );
  return {
    en: {
      save: 'Save',
      only_en: 'Only in English',
      done_one: '{name}: {n} ready',
      done_other: '{name}: {n} ready (all)',
      greet: 'Hello {name}, {name} again; {missing} stays',
      ...family('{n} apple', undefined, undefined, '{n} apples'),
    },
    es: { save: 'Guardar', greet: '', ...family('{n} manzana', undefined, undefined, '{n} manzanas') },
    pl: { save: 'Zapisz', ...family('{n} jabłko', '{n} jabłka', '{n} jabłek', '{n} jabłka (ułamek)') },
    ru: { save: 'Сохранить', ...family('{n} яблоко', '{n} яблока', '{n} яблок', '{n} яблока (дробь)') },
    ro: { save: 'Salvează', ...family('{n} măr', '{n} mere', undefined, '{n} de mere') },
    ja: { save: '保存', ...family(undefined, undefined, undefined, 'りんご{n}個') },
  };
});

// Fixture tables are there from the start: nothing to load.
vi.mock('../src/i18n/tables.js', () => ({ table: (id) => FIXTURE[id] ?? null, loadTable: () => null }));

const {
  LANGUAGES, applyLanguage, fmtDayRange, fmtMonthYear, fmtTime, fmtWeekdayShort, i18n, resolveLanguage, t,
  timeAgo, tp,
} = await import('../src/i18n/i18n.svelte.js');
const Probe = (await import('./fixtures/I18nProbe.svelte')).default;

beforeEach(() => applyLanguage('en', 'auto'));

describe('language resolution', () => {
  it.each([
    ['a setting naming a language wins', 'de', ['es-ES'], [], 'de'],
    ['es_AR gives Mexican Spanish', 'system', ['es_AR'], [], 'es-MX'],
    ['Latin American Spanish as 419', 'system', ['es-419'], [], 'es-MX'],
    ['es-ES gives Spain', 'system', ['es-ES'], [], 'es'],
    ['bare pt gives Brazil', 'system', ['pt'], [], 'pt-BR'],
    ['pt_PT gives Portugal', 'system', ['pt_PT'], [], 'pt-PT'],
    ['zh-Hant-HK gives Traditional', 'system', ['zh-Hant-HK'], [], 'zh-TW'],
    ['zh-SG gives Simplified', 'system', ['zh-SG'], [], 'zh-CN'],
    ['nn-NO gives bokmål', 'system', ['nn-NO'], [], 'nb'],
    ['no gives bokmål', 'system', ['no'], [], 'nb'],
    ['fi-FI and nothing known gives English', 'system', ['fi-FI'], [], 'en'],
    ['unmatched candidates are skipped', 'system', ['fi-FI', 'C'], ['de-AT'], 'de'],
    ['system languages come before the webview', 'system', ['it-IT'], ['fr-FR'], 'it'],
    ['the webview when the system has none', 'system', [], ['ja-JP'], 'ja'],
    ['an id in other letter case', 'system', ['zh-tw'], [], 'zh-TW'],
    ['an unknown setting falls through', 'xx', ['pt-BR'], [], 'pt-BR'],
    ['no lists at all', 'system', undefined, undefined, 'en'],
  ])('%s', (_name, setting, system, webview, expected) => {
    expect(resolveLanguage(setting, system, webview)).toBe(expected);
  });
});

describe('applying a language', () => {
  it('formats Spanish of Spain as es-ES and marks the document', () => {
    applyLanguage('es', 'auto');
    expect([i18n.lang, i18n.locale, document.documentElement.lang]).toEqual(['es', 'es-ES', 'es']);
    applyLanguage('es-MX', 'auto');
    expect([i18n.lang, i18n.locale]).toEqual(['es-MX', 'es-MX']);
  });

  it('refuses an id outside the list and shows English', () => {
    applyLanguage('tlh', 'auto');
    expect([i18n.lang, i18n.locale, t('save')]).toEqual(['en', 'en', 'Save']);
  });
});

describe('texts', () => {
  it('falls back to English, then to the key; never empty', () => {
    applyLanguage('es', 'auto');
    expect(t('save')).toBe('Guardar');
    expect(t('only_en')).toBe('Only in English');
    expect(t('nowhere')).toBe('nowhere');
    // an empty translation counts as missing
    expect(t('greet', { name: 'Ana' })).toBe('Hello Ana, Ana again; {missing} stays');
  });

  it('a language without a table shows English', () => {
    applyLanguage('fr', 'auto');
    expect(t('save')).toBe('Save');
  });

  it('fills every occurrence, keeps unknown placeholders, writes 0', () => {
    expect(t('greet', { name: 0 })).toBe('Hello 0, 0 again; {missing} stays');
    expect(t('greet', Object.create({ name: 'inherited' }))).toContain('Hello {name}');
  });
});

describe('plural choice', () => {
  it.each([
    ['en', 1, '1 apple'],
    ['en', 0, '0 apples'],
    ['en', 2, '2 apples'],
    ['pl', 1, '1 jabłko'],
    ['pl', 3, '3 jabłka'],
    ['pl', 5, '5 jabłek'],
    ['pl', 22, '22 jabłka'],
    ['pl', 12, '12 jabłek'],
    ['ru', 21, '21 яблоко'],
    ['ru', 3, '3 яблока'],
    ['ru', 11, '11 яблок'],
    ['ro', 1, '1 măr'],
    ['ro', 19, '19 mere'],
    ['ro', 20, '20 de mere'],
    ['ro', 101, '101 mere'],
    ['ja', 1, 'りんご1個'],
    // Spanish "many" (a million) has no entry: the _other text
    ['es', 1000000, '1000000 manzanas'],
    // French has no table: French rules (0 is "one") over the English texts
    ['fr', 0, '0 apple'],
  ])('%s %d', (lang, count, expected) => {
    applyLanguage(lang, 'auto');
    expect(tp('apples', count)).toBe(expected);
  });

  it('fills the other parameters beside n, and a missing family reads as its key', () => {
    expect(tp('done', 1, { name: 'Ana' })).toBe('Ana: 1 ready');
    expect(tp('nowhere', 2)).toBe('nowhere_other');
  });
});

describe('hour cycle', () => {
  const afternoon = new Date(2026, 0, 5, 13, 5);
  const midnight = new Date(2026, 0, 5, 0, 5);

  it.each([
    ['en', 'auto', afternoon, '01:05 PM'],
    ['en', '24', afternoon, '13:05'],
    ['en', '24', midnight, '00:05'],
    ['de', '12', afternoon, '01:05 PM'],
    ['de', 'auto', afternoon, '13:05'],
  ])('%s with "%s"', (lang, format, date, expected) => {
    applyLanguage(lang, format);
    expect(fmtTime(date).replace(/\s/g, ' ')).toBe(expected);
  });

  it('switching the time format never reuses the other cycle', () => {
    const seen = ['auto', '24', '12', '24', 'auto'].map((format) => {
      applyLanguage('en', format);
      return fmtTime(afternoon).replace(/\s/g, ' ');
    });
    expect(seen).toEqual(['01:05 PM', '13:05', '01:05 PM', '13:05', '01:05 PM']);
  });
});

describe('dates', () => {
  const monday = new Date(2026, 0, 5);

  it('short weekday loses its first full stop only', () => {
    applyLanguage('fr', 'auto');
    expect(fmtWeekdayShort(monday)).toBe('lun');
  });

  it('month and year follow the locale', () => {
    applyLanguage('es', 'auto');
    expect(fmtMonthYear(monday)).toBe('enero de 2026');
  });

  it('a day range is one range, and a backward one does not fail', () => {
    applyLanguage('en', 'auto');
    const sunday = new Date(2026, 0, 11);
    const spaced = (text) => text.replace(/\s/g, ' ');
    expect(spaced(fmtDayRange(monday, sunday))).toBe('January 5 – 11');
    expect(spaced(fmtDayRange(sunday, monday))).toBe('January 11 – January 5');
  });
});

describe('time ago', () => {
  const now = new Date(2026, 0, 5, 12, 0, 0);
  beforeEach(() => vi.useFakeTimers({ now }));
  afterEach(() => vi.useRealTimers());

  it.each([
    [44, 'now'],
    [90, '2 min. ago'],
    [5400, '2 hr. ago'],
    [129600, '2 days ago'],
    [-600, 'now'],
  ])('%d s ago', (age, expected) => {
    expect(timeAgo(now.getTime() / 1000 - age)).toBe(expected);
  });

  it('follows the language', () => {
    applyLanguage('es', 'auto');
    expect(timeAgo(now.getTime() / 1000 - 90)).toBe('hace 2 min');
  });

  it('no time gives no text', () => {
    expect(timeAgo(null)).toBe('');
  });
});

describe('switching without reload', () => {
  it('re-renders every text, plural and time of a mounted page', () => {
    render(Probe, { keys: ['save', 'only_en'], family: 'apples', count: 5, at: new Date(2026, 0, 5, 13, 5) });
    const texts = () => [...screen.getAllByRole('listitem').map((li) => li.textContent),
      screen.getByTestId('plural').textContent, screen.getByTestId('time').textContent.replace(/\s/g, ' ')];
    expect(texts()).toEqual(['Save', 'Only in English', '5 apples', '01:05 PM']);

    applyLanguage('pl', '24');
    flushSync();
    expect(texts()).toEqual(['Zapisz', 'Only in English', '5 jabłek', '13:05']);
  });
});

it('lists the 22 languages in menu order', () => {
  expect(LANGUAGES.map(([id]) => id).join(' ')).toBe(
    'en es es-MX pt-BR pt-PT fr de it nb sv da pl ro tr ru hi ja ko zh-CN zh-TW vi id',
  );
});
