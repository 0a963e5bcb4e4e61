import { afterEach, describe, expect, test, vi } from 'vitest';
import { dayMarks, monthWeeks, rowsOfMonth, startDates } from './minimonth.js';
import { accountStatus, footerStatus, newestSync } from './status.js';
import { makeSearcher, shownResults } from './search.js';
import { caldavHostName, calendarGroups } from './groups.js';
import { releaseNotes } from './release-notes.js';

describe('mini month', () => {
  // February 2026 starts on a Sunday and has 28 days; August 2026 starts on
  // a Saturday and has 31 days; March 2026 starts on a Sunday.
  test.each([
    ['Feb 2026, Monday', new Date(2026, 1, 1), 1, '2026-01-26', 5, 28],
    ['Feb 2026, Sunday', new Date(2026, 1, 1), 0, '2026-02-01', 4, 28],
    ['Feb 2026, Saturday', new Date(2026, 1, 1), 6, '2026-01-31', 5, 28],
    ['Aug 2026, Monday', new Date(2026, 7, 20), 1, '2026-07-27', 6, 31],
    ['Aug 2026, Sunday', new Date(2026, 7, 1), 0, '2026-07-26', 6, 31],
    ['Aug 2026, Saturday', new Date(2026, 7, 1), 6, '2026-08-01', 5, 31],
  ])('%s', (name, month, weekStart, firstCell, rows, monthDays) => {
    const weeks = monthWeeks(month, weekStart);
    const cells = weeks.flatMap((w) => w.days);
    expect(cells).toHaveLength(42);
    expect(cells[0].key).toBe(firstCell);
    expect(cells[0].date.getDay()).toBe(weekStart);
    expect(rowsOfMonth(weeks)).toBe(rows);
    expect(cells.filter((d) => d.inMonth)).toHaveLength(monthDays);
    // consecutive calendar days across the whole grid, DST change included
    for (let i = 1; i < 42; i++) expect(cells[i].date.getDate()).not.toBe(cells[i - 1].date.getDate());
  });

  test('a March across the daylight-saving change still has one cell per day', () => {
    const keys = monthWeeks(new Date(2026, 2, 1), 1).flatMap((w) => w.days.map((d) => d.key));
    expect(new Set(keys).size).toBe(42);
    expect(keys).toContain('2026-03-29');
    expect(keys.indexOf('2026-03-30') - keys.indexOf('2026-03-29')).toBe(1);
  });

  test.each([
    // the work week starts on Monday: the row's Monday decides, whatever the week start
    [1, true, new Date(2026, 0, 1), [1, 2, 3, 4, 5, 6]],
    [0, true, new Date(2026, 0, 1), [1, 2, 3, 4, 5, 6]],    // the 28 Dec 2025 row: its Monday 29 Dec is week 1 of 2026
    [0, true, new Date(2021, 0, 1), [53, 1, 2, 3, 4, 5]],   // the 27 Dec 2020 row: its Monday is in week 53
    [6, true, new Date(2026, 0, 1), [1, 2, 3, 4, 5, 6]],    // 27 Dec row: its Monday 29 Dec is week 1
    [1, true, new Date(2020, 11, 1), [49, 50, 51, 52, 53, 1]],
    // the full week starts on the row's first day, and so does its number:
    // Sun 13 – Sat 19 Dec 2026 is headed week 50, as the main view heads it
    [0, false, new Date(2026, 11, 1), [48, 49, 50, 51, 52, 53]],
    [0, true, new Date(2026, 11, 1), [49, 50, 51, 52, 53, 1]],
    [6, false, new Date(2026, 0, 1), [52, 1, 2, 3, 4, 5]],  // Sat 27 Dec 2025 is in week 52 of 2025
    [1, false, new Date(2020, 11, 1), [49, 50, 51, 52, 53, 1]],
  ])('week numbers, week start %i, work week %s', (weekStart, workWeek, month, want) => {
    expect(monthWeeks(month, weekStart, workWeek).map((w) => w.week)).toEqual(want);
  });

  test('marks: other month, selection range, today and a dot on start days', () => {
    const weeks = monthWeeks(new Date(2026, 0, 1), 1);
    const range = [new Date(2026, 0, 5), new Date(2026, 0, 10)];
    const dotted = startDates([{ start: '2026-01-07T15:00:00Z' }, { start: '2026-01-31T23:30:00Z' }]);
    const marks = Object.fromEntries(weeks.flatMap((w) => w.days).map((d) =>
      [d.key, dayMarks(d, { range, today: new Date(2026, 0, 7, 10), dotted })]));
    expect(marks['2025-12-29']).toEqual({ other: true, sel: false, today: false, dot: false });
    expect(marks['2026-01-07']).toEqual({ other: false, sel: true, today: true, dot: true });
    expect(marks['2026-01-09'].sel).toBe(true);
    expect(marks['2026-01-10'].sel).toBe(false);  // the range's end is not in it
    expect(marks['2026-01-31'].dot).toBe(false);   // 23:30 UTC is 1 February in Madrid
    expect(marks['2026-02-01']).toMatchObject({ other: true, dot: true });
    expect(dayMarks(weeks[1].days[2], { range: null, today: new Date(0), dotted }).sel).toBe(false);
  });
});

describe('status texts', () => {
  afterEach(() => vi.useRealTimers());
  const now = new Date('2026-01-07T10:00:00Z');

  test.each([
    ['local only', { id: 'local', kind: 'local', lastSync: null, lastError: null }, 'Only on this computer', false],
    ['never synced', { id: 'a', kind: 'caldav', lastSync: null, lastError: null }, 'Not synced yet', false],
    ['synced 5 minutes ago', { id: 'a', kind: 'google', lastSync: now / 1000 - 300, lastError: null }, 'Synced 5 min. ago', false],
    ['sign-in problem', { id: 'a', kind: 'google', lastSync: now / 1000 - 300, lastError: 'auth' }, 'Sign in again', true],
    ['offline', { id: 'a', kind: 'caldav', lastSync: null, lastError: 'offline' }, 'Offline', true],
    ['other failure', { id: 'a', kind: 'caldav', lastSync: null, lastError: 'other' }, 'Couldn’t sync', true],
  ])('account: %s', (name, account, text, warn) => {
    vi.useFakeTimers({ now });
    expect(accountStatus(account)).toEqual({ text, warn });
  });

  test('footer: a problem names the account, else the last sync, else all local', () => {
    vi.useFakeTimers({ now });
    const ok = { id: 'g', name: 'Work', lastSync: now / 1000 - 120, lastError: null };
    const bad = { id: 'c', name: '', email: 'me@example.org', lastSync: null, lastError: 'auth' };
    const local = { id: 'local', lastSync: now / 1000, lastError: null };
    expect(footerStatus([ok, bad], newestSync([ok, bad]))).toEqual({ text: 'Problem with me@example.org', warn: true });
    expect(footerStatus([local, ok], newestSync([local, ok]))).toEqual({ text: 'Synced 2 min. ago', warn: false });
    expect(newestSync([local])).toBe(0);
    expect(footerStatus([local], 0)).toEqual({ text: 'Everything on this computer', warn: false });
  });
});

describe('search', () => {
  afterEach(() => vi.useRealTimers());

  function rig() {
    vi.useFakeTimers();
    const pending = [];
    const shown = [];
    const search = vi.fn((q) => new Promise((resolve, reject) => pending.push({ q, resolve, reject })));
    const s = makeSearcher(search, (r) => shown.push(r));
    return { s, search, pending, shown };
  }

  test('one character asks nothing; quick typing sends one request, as typed', async () => {
    const { s, search, shown } = rig();
    s.query('d');
    await vi.advanceTimersByTimeAsync(500);
    expect(search).not.toHaveBeenCalled();
    expect(shown).toEqual([[]]);
    s.query('de');
    await vi.advanceTimersByTimeAsync(100);
    s.query('den ');
    await vi.advanceTimersByTimeAsync(140);
    expect(search.mock.calls).toEqual([['den ']]);
  });

  test('an answer overtaken by a newer query never replaces the newer results', async () => {
    const { s, pending, shown } = rig();
    s.query('dent');
    await vi.advanceTimersByTimeAsync(140);
    s.query('dentist');
    await vi.advanceTimersByTimeAsync(140);
    pending[1].resolve([{ summary: 'newer' }]);
    await vi.advanceTimersByTimeAsync(0);
    pending[0].resolve([{ summary: 'older' }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([[{ summary: 'newer' }]]);
  });

  test('clearing the field is not undone by an answer on its way; a failure shows nothing found', async () => {
    const { s, pending, shown } = rig();
    s.query('dentist');
    await vi.advanceTimersByTimeAsync(140);
    s.query('d');
    pending[0].resolve([{ summary: 'late' }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([[]]);
    s.query('lunch');
    await vi.advanceTimersByTimeAsync(140);
    pending[1].reject('store');
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([[], []]);
  });

  test("the answer's first eight, in the answer's order", () => {
    // the backend's order (latest first start first), past and future mixed
    const answer = ['next month', 'under way', 'last week', 'old series'].map((summary) => ({ summary }));
    expect(shownResults(answer).map((x) => x.summary)).toEqual(['next month', 'under way', 'last week', 'old series']);
    const many = Array.from({ length: 12 }, (_, i) => ({ summary: `e${i}` }));
    expect(shownResults(many).map((x) => x.summary)).toEqual(['e0', 'e1', 'e2', 'e3', 'e4', 'e5', 'e6', 'e7']);
  });
});

describe('calendar groups', () => {
  const acc = (id, kind, position, config = {}) => ({ id, kind, position, config });
  const cal = (id, accountId) => ({ id, accountId });

  test('remote first, then this computer, then every subscription in one last group', () => {
    const accounts = [acc('local', 'local', 0), acc('feed1', 'ics', 1), acc('g', 'google', 3), acc('c', 'caldav', 2),
      acc('feed2', 'ics', 4), acc('empty', 'microsoft', 0)];
    const calendars = [cal('f2', 'feed2'), cal('p', 'local'), cal('g1', 'g'), cal('f1', 'feed1'), cal('c1', 'c'),
      cal('g2', 'g')];
    expect(calendarGroups(accounts, calendars).map((g) => [g.account?.id ?? null, g.calendars.map((c) => c.id)]))
      .toEqual([['c', ['c1']], ['g', ['g1', 'g2']], ['local', ['p']], [null, ['f1', 'f2']]]);
  });

  test.each([
    ['https://caldav.example.com/dav/', 'Example'],
    ['https://www.mailbox.org', 'Mailbox'],
    ['https://cloud.nextcloud-host.de/remote.php', 'Nextcloud-host'],
    ['not a url', null],
  ])('CalDAV heading of %s', (url, want) => {
    expect(caldavHostName(url)).toBe(want);
  });
});

describe('release notes', () => {
  const table = { '1.0': { en: 'E', 'es-ES': 'S', 'pt-BR': 'P' }, '2.0': { fr: 'F' } };
  test.each([
    ['es', '1.0', 'S'], ['es-MX', '1.0', 'S'], ['pt-PT', '1.0', 'P'], ['pt-BR', '1.0', 'P'],
    ['de', '1.0', 'E'], ['de', '2.0', null], ['en', '9.9', null],
  ])('%s for %s', (lang, version, want) => {
    expect(releaseNotes(version, lang, table)).toBe(want);
  });
});
