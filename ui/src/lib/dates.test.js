// Runs with TZ=Europe/Madrid (package.json): 29 March 2026 has 23 hours,
// 25 October 2026 has 25.
import { describe, expect, test } from 'vitest';
import { addDays, addMonths, fallbackWeekStart, isoWeek, localDate, localDateTime, localeWeekStart, parseLocal,
  startOfWeek } from './dates.js';

const HOUR = 3600000;

describe('calendar arithmetic on the wall clock', () => {
  test.each([
    ['spring forward', [2026, 2, 29], 23],
    ['fall back', [2026, 9, 25], 25],
    ['ordinary day', [2026, 0, 5], 24],
  ])('a day of %s lasts its own hours', (_, [y, m, d], hours) => {
    const midnight = new Date(y, m, d);
    expect((addDays(midnight, 1) - midnight) / HOUR).toBe(hours);
    expect(localDateTime(addDays(new Date(y, m, d, 9, 30), 1))).toBe(localDateTime(new Date(y, m, d + 1, 9, 30)));
  });

  test.each([
    ['31 Jan + 1 in a common year', [2026, 0, 31], 1, '2026-02-28'],
    ['31 Jan + 1 in a leap year', [2024, 0, 31], 1, '2024-02-29'],
    ['31 Mar − 1', [2026, 2, 31], -1, '2026-02-28'],
    ['31 Dec + 2', [2025, 11, 31], 2, '2026-02-28'],
    ['15 May + 12', [2026, 4, 15], 12, '2027-05-15'],
  ])('addMonths: %s', (_, [y, m, d], n, want) => {
    expect(localDate(addMonths(new Date(y, m, d), n))).toBe(want);
  });

  test('startOfWeek goes back to the week start, the day itself included', () => {
    const wednesday = new Date(2026, 0, 7, 15);
    expect(localDateTime(startOfWeek(wednesday, 1))).toBe('2026-01-05T00:00:00');
    expect(localDateTime(startOfWeek(wednesday, 0))).toBe('2026-01-04T00:00:00');
    expect(localDateTime(startOfWeek(wednesday, 3))).toBe('2026-01-07T00:00:00');
  });
});

test.each([
  ['Thursday 1 Jan 2026', [2026, 0, 1], 1],
  ['Sunday 4 Jan 2026', [2026, 0, 4], 1],
  ['Monday 5 Jan 2026', [2026, 0, 5], 2],
  ['Monday 29 Dec 2025 belongs to 2026', [2025, 11, 29], 1],
  ['Friday 1 Jan 2021 belongs to 2020', [2021, 0, 1], 53],
  ['Sunday 3 Jan 2027 belongs to 2026', [2027, 0, 3], 53],
  ['late evening keeps its day', [2026, 0, 4, 23, 59], 1],
])('isoWeek: %s', (_, fields, week) => {
  expect(isoWeek(new Date(...fields))).toBe(week);
});

describe('parseLocal', () => {
  test.each([
    ['a date', '2026-01-05', '2026-01-05T00:00:00'],
    ['date and minutes', '2026-01-05T09:30', '2026-01-05T09:30:00'],
    ['date and seconds', '2026-01-05T09:30:45', '2026-01-05T09:30:00'],
    ['in the hour that does not exist', '2026-03-29T12:00', '2026-03-29T12:00:00'],
  ])('reads %s as wall-clock time', (_, text, want) => {
    expect(localDateTime(parseLocal(text))).toBe(want);
  });

  test('hands other texts to the browser: an instant keeps its instant', () => {
    expect(parseLocal('Mon, 05 Jan 2026 08:00:00 GMT').toISOString()).toBe('2026-01-05T08:00:00.000Z');
  });
});

describe('the week start of a locale', () => {
  test('comes from the browser when it knows the locale', () => {
    expect(localeWeekStart('en-US')).toBe(0);
    expect(localeWeekStart('es-ES')).toBe(1);
  });

  test.each([
    ['en-US', 0], ['pt-BR', 0], ['ja', 0], ['zh-Hant-TW', 0], ['hi-IN', 0], ['es-MX', 0],
    ['en-GB', 1], ['de', 1], ['pt-PT', 1], ['es', 1], ['', 1], [undefined, 1],
  ])('without week data, %s starts on %i', (locale, day) => {
    expect(fallbackWeekStart(locale)).toBe(day);
  });

  test('a malformed tag falls back to the table', () => {
    expect(localeWeekStart('not a locale!')).toBe(1);
  });
});
