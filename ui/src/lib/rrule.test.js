// Recurrence rules read into the editor's fields and written back, the
// presets of a start date, and the free-text time parser.
import { describe, expect, test } from 'vitest';
import { choiceFor, presets, readRule, startingFields, toggleDay, weekOfMonth, withUnit, writeRule } from './rrule.js';
import { parseTime } from './timeparse.js';

const day = (text) => new Date(`${text}T12:00:00`);

describe('a rule read into fields and written back', () => {
  // [name, rule as stored, rule as written back]
  const cases = [
    ['daily', 'FREQ=DAILY', 'FREQ=DAILY'],
    ['every 3 days, 5 times', 'FREQ=DAILY;INTERVAL=3;COUNT=5', 'FREQ=DAILY;INTERVAL=3;COUNT=5'],
    ['weekdays', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR', 'FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR'],
    ['weekly list kept in its order', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,MO', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,MO'],
    ['monthly by day', 'FREQ=MONTHLY;BYMONTHDAY=15', 'FREQ=MONTHLY;BYMONTHDAY=15'],
    ['monthly nth weekday', 'FREQ=MONTHLY;BYDAY=2TU', 'FREQ=MONTHLY;BYDAY=2TU'],
    ['monthly last Friday', 'FREQ=MONTHLY;BYDAY=-1FR', 'FREQ=MONTHLY;BYDAY=-1FR'],
    ['last weekday by BYSETPOS', 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1',
      'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1'],
    ['yearly', 'FREQ=YEARLY', 'FREQ=YEARLY'],
    ['yearly by month, parts reordered', 'FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU', 'FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3'],
    ['prefix, interval 1 and week start dropped', 'RRULE:FREQ=MONTHLY;INTERVAL=1;BYMONTHDAY=15;WKST=SU',
      'FREQ=MONTHLY;BYMONTHDAY=15'],
    ['lower case', 'rrule:freq=weekly;byday=mo,fr', 'FREQ=WEEKLY;BYDAY=MO,FR'],
    ['until as a date', 'FREQ=WEEKLY;UNTIL=20260301', 'FREQ=WEEKLY;UNTIL=20260301T235959Z'],
    ['until as a UTC time of another hour', 'FREQ=DAILY;UNTIL=20260301T093000Z', 'FREQ=DAILY;UNTIL=20260301T235959Z'],
    ['a day-of-month list is kept as written', 'FREQ=MONTHLY;BYMONTHDAY=1,15', 'FREQ=MONTHLY;BYMONTHDAY=1,15'],
    ['an empty interval is 1, a bad count 1', 'FREQ=DAILY;INTERVAL=;COUNT=x', 'FREQ=DAILY;COUNT=1'],
    ['parts without a name or "=" are skipped', 'FREQ=DAILY;;=3;junk', 'FREQ=DAILY'],
  ];
  test.each(cases)('%s', (_, stored, written) => {
    expect(writeRule(readRule(stored))).toBe(written);
    // Written once, the text is a fixed point (R1).
    expect(writeRule(readRule(written))).toBe(written);
  });

  test.each([
    ['no rule', null], ['empty', ''], ['hourly', 'FREQ=HOURLY;INTERVAL=2'], ['empty frequency', 'FREQ=;COUNT=3'],
  ])('%s cannot be shown by the controls', (_, text) => {
    expect(readRule(text)).toBeNull();
  });

  test('fields the controls edit', () => {
    expect(readRule('FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20260301T235959Z')).toEqual({
      freq: 'WEEKLY', interval: 2, byday: ['MO', 'WE'], bymonthday: null, end: 'until', count: 10,
      until: '2026-03-01', extra: [],
    });
  });
});

describe('the custom controls', () => {
  test('every two weeks from a Monday with Wednesday added, ending on a date', () => {
    let f = startingFields(day('2026-01-05'));
    f = { ...toggleDay(f, 'WE'), interval: 2, end: 'until', until: '2026-03-01' };
    expect(writeRule(f)).toBe('FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20260301T235959Z');
    expect(writeRule(toggleDay(f, 'MO'))).toBe('FREQ=WEEKLY;INTERVAL=2;BYDAY=WE;UNTIL=20260301T235959Z');
  });

  test('another unit starts its days afresh from the start', () => {
    const start = day('2026-01-29');
    const weekly = startingFields(start);
    expect(writeRule(withUnit(weekly, 'MONTHLY', start))).toBe('FREQ=MONTHLY;BYMONTHDAY=29');
    expect(writeRule(withUnit(withUnit(weekly, 'YEARLY', start), 'WEEKLY', start))).toBe('FREQ=WEEKLY;BYDAY=TH');
  });
});

describe('presets of a start date', () => {
  test.each([
    ['the last Thursday of January', '2026-01-29', -1, 'FREQ=MONTHLY;BYDAY=-1TH'],
    ['a fourth Thursday followed by a fifth', '2026-01-22', 4, 'FREQ=MONTHLY;BYDAY=4TH'],
    ['a fourth Saturday with no fifth is the last', '2026-02-28', -1, 'FREQ=MONTHLY;BYDAY=-1SA'],
    ['the first Monday', '2026-01-05', 1, 'FREQ=MONTHLY;BYDAY=1MO'],
  ])('%s', (_, date, week, rule) => {
    expect(weekOfMonth(day(date))).toBe(week);
    expect(presets(day(date)).find((p) => p.id === 'monthly_nth').rule).toBe(rule);
  });

  test.each([
    ['no rule', null, '2026-01-05', 'none'],
    ['weekly on the start weekday', 'FREQ=WEEKLY;BYDAY=MO', '2026-01-05', 'weekly'],
    ['weekly on another weekday', 'FREQ=WEEKLY;BYDAY=MO', '2026-01-06', 'custom'],
    ['monthly on the start day', 'FREQ=MONTHLY;BYMONTHDAY=6', '2026-01-06', 'monthly_day'],
    ['a preset with a count', 'FREQ=DAILY;COUNT=3', '2026-01-06', 'custom'],
  ])('%s opens as %s', (_, rule, date, choice) => {
    expect(choiceFor(rule, day(date))).toBe(choice);
  });
});

describe('typed times', () => {
  test.each([
    ['9', '09:00'], ['930', '09:30'], ['1745', '17:45'], ['9:30', '09:30'], ['9.5', '09:05'], ['9,30', '09:30'],
    ['9h30', '09:30'], ['9.30pm', '21:30'], ['7 pm', '19:00'], ['7:30 p.m.', '19:30'], ['7 P M', '19:00'],
    ['12am', '00:00'], ['12pm', '12:00'], ['12:15 a.m.', '00:15'], ['午後3:00', '15:00'], ['오전 12:30', '00:30'],
    ['  23:59 ', '23:59'], ['09:30 PM', '21:30'],
  ])('%s is %s', (text, time) => {
    expect(parseTime(text)).toBe(time);
  });

  test.each([
    // "7 p.m." keeps 7 and two dots and "21h" a bare separator: neither has the form of a time.
    '24:00', '25:00', '9:60', '12345', '7 p.m.', '21h', '', 'noon', ':30', 'abc',
  ])('%j is not a time', (text) => {
    expect(parseTime(text)).toBeNull();
  });
});
