// The views' placement of occurrences on local days. npm test runs in
// Europe/Madrid, whose clocks go forward on 29 March 2026 (02:00 → 03:00).
import { describe, expect, test } from 'vitest';
import { agendaDays, bucketByDay, cellContent, daysFrom, instanceSpan, itemsPerCell, loadedBuckets } from './layout.js';
import { localDate, parseLocal } from './dates.js';

const timed = (summary, start, end) => ({ summary, allDay: false, start, end, startDate: null, endDate: null });
const allDay = (summary, startDate, endDate) => ({
  summary, allDay: true, startDate, endDate, start: `${startDate}T00:00:00Z`, end: `${endDate}T00:00:00Z`,
});

describe('instanceSpan', () => {
  test.each([
    ['timed, as its instants', timed('a', '2026-03-02T09:00:00Z', '2026-03-02T10:00:00Z'),
      [Date.parse('2026-03-02T09:00:00Z'), Date.parse('2026-03-02T10:00:00Z')]],
    ['zero length lasts 1 ms', timed('a', '2026-03-02T09:00:00Z', '2026-03-02T09:00:00Z'),
      [Date.parse('2026-03-02T09:00:00Z'), Date.parse('2026-03-02T09:00:00Z') + 1]],
    ['an end before the start lasts 1 ms', timed('a', '2026-03-02T09:00:00Z', '2026-03-02T08:00:00Z'),
      [Date.parse('2026-03-02T09:00:00Z'), Date.parse('2026-03-02T09:00:00Z') + 1]],
    // The instants of an all-day occurrence are the engine's midnights; the
    // page uses its own local midnights of the dates.
    ['all-day, local midnights, end exclusive', allDay('a', '2026-03-28', '2026-03-30'),
      [new Date(2026, 2, 28).getTime(), new Date(2026, 2, 30).getTime()]],
  ])('%s', (_, inst, span) => {
    expect(instanceSpan(inst)).toEqual(span);
  });
});

describe('bucketByDay over a 42-day month grid', () => {
  const days = daysFrom(new Date(2026, 1, 23), 42);  // Mon 23 Feb … Sun 5 Apr, across the DST change
  const where = (instances) => {
    const buckets = bucketByDay(instances, days);
    const out = {};
    buckets.forEach((list, i) => {
      for (const { inst } of list) (out[inst.summary] ??= []).push(localDate(days[i]));
    });
    return out;
  };

  test('each occurrence lands on every local day it touches, and only there', () => {
    expect(where([
      timed('late', '2026-03-02T21:00:00Z', '2026-03-03T01:00:00Z'),         // 22:00 → 02:00 local
      allDay('two days', '2026-03-02', '2026-03-04'),
      timed('zero at ten', '2026-03-10T09:00:00Z', '2026-03-10T09:00:00Z'),
      timed('until midnight', '2026-03-11T22:00:00Z', '2026-03-11T23:00:00Z'),  // 23:00 → 00:00 local
      allDay('dst day', '2026-03-29', '2026-03-30'),                         // a 23-hour day
      timed('after dst', '2026-03-29T22:30:00Z', '2026-03-29T23:00:00Z'),     // 00:30 local on the 30th
      timed('before the grid', '2026-02-22T10:00:00Z', '2026-02-22T11:00:00Z'),
      allDay('spills into the grid', '2026-02-20', '2026-02-24'),
      allDay('last day', '2026-04-05', '2026-04-07'),
    ])).toEqual({
      late: ['2026-03-02', '2026-03-03'],
      'two days': ['2026-03-02', '2026-03-03'],
      'zero at ten': ['2026-03-10'],
      'until midnight': ['2026-03-11'],
      'dst day': ['2026-03-29'],
      'after dst': ['2026-03-30'],
      'spills into the grid': ['2026-02-23'],
      'last day': ['2026-04-05'],
    });
  });

  test('a day lists all-day occurrences first, then by start', () => {
    const day = bucketByDay([
      timed('noon', '2026-03-04T11:00:00Z', '2026-03-04T12:00:00Z'),
      timed('early', '2026-03-04T07:00:00Z', '2026-03-04T08:00:00Z'),
      allDay('holiday', '2026-03-04', '2026-03-05'),
      timed('from yesterday', '2026-03-03T20:00:00Z', '2026-03-04T09:00:00Z'),
    ], days)[9];
    expect(day.map((x) => x.inst.summary)).toEqual(['holiday', 'from yesterday', 'early', 'noon']);
  });

  test('a loaded list is bucketed once per range, a new list or range again', () => {
    const list = [timed('noon', '2026-03-04T11:00:00Z', '2026-03-04T12:00:00Z')];
    const first = loadedBuckets(list, days);
    expect(loadedBuckets(list, daysFrom(new Date(2026, 1, 23), 42))).toBe(first);
    expect(first).toEqual(bucketByDay(list, days));
    const april = daysFrom(new Date(2026, 2, 30), 42);
    expect(loadedBuckets(list, april)).not.toBe(first);
    expect(loadedBuckets(list, april)[0]).toEqual([]);
    const other = [timed('early', '2026-03-04T07:00:00Z', '2026-03-04T08:00:00Z')];
    expect(loadedBuckets(other, days)[9].map((x) => x.inst.summary)).toEqual(['early']);
  });
});

describe('a month cell', () => {
  test.each([
    // row height, list length, shown, more
    ['room for three, five listed', 93, 5, 2, 3],
    ['room for three, three listed', 93, 3, 3, 0],
    ['room for one, one listed', 40, 1, 1, 0],
    ['room for one, two listed: only the button', 40, 2, 0, 2],
    ['a window lower than one item still counts one', 10, 2, 0, 2],
  ])('%s', (_, height, count, shown, more) => {
    const list = Array.from({ length: count }, (_, i) => i);
    const content = cellContent(list, itemsPerCell(height));
    expect([content.shown.length, content.more]).toEqual([shown, more]);
  });
});

describe('agendaDays', () => {
  test('lists a multi-day event under each of its days and leaves empty days out', () => {
    const list = agendaDays([
      allDay('trip', '2026-03-05', '2026-03-08'),
      timed('call', '2026-03-06T09:00:00Z', '2026-03-06T09:30:00Z'),
      timed('next month', '2026-04-20T09:00:00Z', '2026-04-20T09:30:00Z'),
    ], parseLocal('2026-03-04'), 30);
    expect(list.map((d) => [localDate(d.day), d.items.map((x) => x.inst.summary)])).toEqual([
      ['2026-03-05', ['trip']],
      ['2026-03-06', ['trip', 'call']],
      ['2026-03-07', ['trip']],
    ]);
  });

  test('an empty window has no days', () => {
    expect(agendaDays([], parseLocal('2026-03-04'), 30)).toEqual([]);
  });
});
