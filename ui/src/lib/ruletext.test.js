// A rule's description and the preset labels follow the interface language
// of the translation runtime, plurals included, whatever the browser's own
// locale is.
import { afterEach, describe, expect, test } from 'vitest';
import { applyLanguage } from '../i18n/i18n.svelte.js';
import { describeRule, presetLabels } from './ruletext.js';

const monday = new Date(2026, 0, 5, 9);
afterEach(() => applyLanguage('en'));

describe('the description of a rule', () => {
  test.each([
    ['en', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20260301T235959Z',
      'Every 2 weeks · Monday and Wednesday · until Mar 1, 2026'],
    ['en', 'FREQ=WEEKLY', 'Every week'],
    ['en', 'FREQ=DAILY;COUNT=1', 'Every day · 1 time'],
    ['en', 'FREQ=MONTHLY;BYDAY=-1FR;COUNT=12', 'Every month · on the last Friday · 12 times'],
    ['en', 'FREQ=MONTHLY', 'Every month · on day 5'],
    ['en', 'FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=20', 'Every 3 months · on day 20'],
    ['en', 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1', 'Every month'],
    ['en', 'FREQ=YEARLY;INTERVAL=2', 'Every 2 years'],
    ['en', null, 'Does not repeat'],
    ['en', 'FREQ=HOURLY;INTERVAL=4', 'FREQ=HOURLY;INTERVAL=4'],
    ['pl', 'FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,WE;COUNT=5', 'Co 3 tygodnie · poniedziałek i środa · 5 razy'],
    ['pl', 'FREQ=WEEKLY;INTERVAL=5', 'Co 5 tygodni'],
    ['pl', 'FREQ=DAILY;COUNT=22', 'Codziennie · 22 razy'],
    ['ru', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH', 'Каждые 2 недели · вторник и четверг'],
    ['ru', 'FREQ=WEEKLY;INTERVAL=5', 'Каждые 5 недель'],
    ['ru', 'FREQ=WEEKLY;INTERVAL=21', 'Каждую 21 неделю'],
    ['ru', 'FREQ=DAILY;COUNT=3', 'Каждый день · 3 раза'],
    ['de', 'FREQ=WEEKLY;BYDAY=MO,WE,FR', null],
    ['it', 'FREQ=MONTHLY;BYDAY=1SU', 'Ogni mese · domenica della prima settimana'],
    ['pt-BR', 'FREQ=MONTHLY;BYDAY=-1SA;COUNT=3', 'Todo mês · sábado da última semana · 3 vezes'],
  ])('%s: %s', async (lang, rule, expected) => {
    await applyLanguage(lang);
    const text = describeRule(rule, monday);
    if (expected) expect(text).toBe(expected);
    else expect(text).toContain('Montag, Mittwoch und Freitag');
  });
});

test('preset labels name the start date in the interface language', async () => {
  const thursday = new Date(2026, 0, 29, 9);
  expect(presetLabels(thursday).map((p) => [p.id, p.label])).toEqual([
    ['none', 'Does not repeat'], ['daily', 'Every day'], ['weekdays', 'Every weekday (Mon–Fri)'],
    ['weekly', 'Weekly on Thursday'], ['monthly_day', 'Monthly on day 29'],
    ['monthly_nth', 'Monthly on the last Thursday'], ['yearly', 'Yearly on January 29'],
  ]);
  await applyLanguage('es');
  expect(presetLabels(thursday).find((p) => p.id === 'weekly').label).toContain('jueves');
});

// Ordinals that would have to agree with the weekday's gender are phrased
// through the week ("settimana", "semana"), which they agree with instead.
test.each([
  ['it', new Date(2026, 0, 4, 9), 'Ogni mese, domenica della prima settimana'],
  ['it', new Date(2026, 0, 31, 9), 'Ogni mese, sabato dell’ultima settimana'],
  ['it', new Date(2026, 0, 13, 9), 'Ogni mese, martedì della seconda settimana'],
  ['pt-BR', new Date(2026, 0, 4, 9), 'Mensal, domingo da primeira semana'],
  ['pt-BR', new Date(2026, 0, 31, 9), 'Mensal, sábado da última semana'],
  ['pt-PT', new Date(2026, 0, 5, 9), 'Mensalmente, segunda-feira da primeira semana'],
])('%s: the monthly preset of %s', async (lang, start, label) => {
  await applyLanguage(lang);
  expect(presetLabels(start).find((p) => p.id === 'monthly_nth').label).toBe(label);
});
