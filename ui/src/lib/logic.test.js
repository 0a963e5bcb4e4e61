import { describe, expect, test, vi } from 'vitest';
import { dayJumpView, eventJumpView, likelyNext, stepCursor, viewRange } from './range.js';
import { makeRangeCache } from './rangecache.js';
import { splitError } from './errors.js';
import { guideFolder, helpUrl } from './help.js';
import { makeToaster } from './toasts.js';
import { parseDeepLink } from './deeplink.js';
import { isSearchShortcut, shortcutFor } from './keys.js';
import { makeClock } from './clock.js';
import { localDateTime } from './dates.js';

describe('viewRange', () => {
  const sunday = new Date(2026, 0, 11, 17, 45);  // a Sunday afternoon
  const shown = (view, settings) => viewRange(view, sunday, settings).map(localDateTime);
  test.each([
    ['day', {}, ['2026-01-11T00:00:00', '2026-01-12T00:00:00']],
    ['week, workWeek absent, week start Sunday', { weekStart: 0 }, ['2026-01-05T00:00:00', '2026-01-10T00:00:00']],
    ['week, workWeek true', { workWeek: true, weekStart: 1 }, ['2026-01-05T00:00:00', '2026-01-10T00:00:00']],
    ['week, workWeek false, Sunday start', { workWeek: false, weekStart: 0 }, ['2026-01-11T00:00:00', '2026-01-18T00:00:00']],
    ['week, workWeek false, Monday start', { workWeek: false, weekStart: 1 }, ['2026-01-05T00:00:00', '2026-01-12T00:00:00']],
    ['month, Monday start', { weekStart: 1 }, ['2025-12-29T00:00:00', '2026-02-09T00:00:00']],
    ['agenda', {}, ['2026-01-11T00:00:00', '2026-02-10T00:00:00']],
    ['invites', {}, ['2026-01-11T00:00:00', '2026-01-12T00:00:00']],
  ])('%s', (name, settings, want) => {
    expect(shown(name.split(',')[0], settings)).toEqual(want);
  });

  test.each([
    ['day', 1, '2026-01-12T00:00:00'],
    ['week', -1, '2026-01-04T17:45:00'],
    ['month', 1, '2026-02-01T00:00:00'],
    ['agenda', 1, '2026-02-10T17:45:00'],
  ])('a %s step by %i', (view, direction, want) => {
    expect(localDateTime(stepCursor(view, view === 'day' ? new Date(2026, 0, 11) : sunday, direction))).toBe(want);
  });

  test('a month step from the 31st lands on the first of the next month', () => {
    expect(localDateTime(stepCursor('month', new Date(2026, 0, 31), 1))).toBe('2026-02-01T00:00:00');
  });

  test('likely next: a step forwards, the week and month of the cursor, a step back', () => {
    const next = (view) => likelyNext(view, sunday).map(([v, c]) => `${v} ${localDateTime(c).slice(0, 10)}`);
    expect(next('month')).toEqual(['month 2026-02-01', 'week 2026-01-11', 'month 2025-12-01']);
    expect(next('day')).toEqual(['day 2026-01-12', 'week 2026-01-11', 'month 2026-01-11', 'day 2026-01-10']);
    expect(next('settings')).toEqual([]);
  });

  test('jumps keep month and agenda, and fall back to the default view, then the week', () => {
    expect(['day', 'week', 'month', 'agenda', 'invites', 'settings'].map(eventJumpView))
      .toEqual(['week', 'week', 'month', 'agenda', 'week', 'week']);
    expect([dayJumpView('day', 'month'), dayJumpView('invites', 'month'), dayJumpView('settings', 'invites')])
      .toEqual(['day', 'month', 'week']);
  });
});

test.each([
  ['kind and message', 'auth|credenciales rechazadas: 401', ['auth', 'credenciales rechazadas: 401']],
  ['only the first bar splits', 'other|a|b', ['other', 'a|b']],
  ['a bar at the start is no kind', '|x', ['other', '|x']],
  ['a bar past index 19 is no kind', 'abcdefghijklmnopqrst|x', ['other', 'abcdefghijklmnopqrst|x']],
  ['a bar at index 19 still is', 'abcdefghijklmnopqrs|x', ['abcdefghijklmnopqrs', 'x']],
  ['a bare token', 'readonly', ['other', 'readonly']],
  ['no error', undefined, ['other', '']],
])('splitError: %s', (_, error, want) => {
  expect(splitError(error)).toEqual(want);
});

describe('help links', () => {
  test.each([
    ['en', ''], ['en-GB', ''], ['es', 'es'], ['es-MX', 'es-mx'], ['es_mx', 'es-mx'], ['pt-BR', 'pt-br'],
    ['pt-PT', 'pt-pt'], ['pt', 'pt-br'], ['nb', 'no'], ['nn-NO', 'no'], ['zh-TW', 'zh-hant'],
    ['zh-Hant', 'zh-hant'], ['zh-CN', 'zh-hans'], ['de', 'de'], ['ko', 'ko'], ['fi', ''], ['', ''],
  ])('the folder of %s is "%s"', (language, folder) => {
    expect(guideFolder(language)).toBe(folder);
  });

  test('English and Spanish guides take their own paths; an anchor is appended', () => {
    expect(helpUrl('en')).toBe('https://ostrelsystems.com/calendar/guide/');
    expect(helpUrl('en', 'trash', 'undo')).toBe('https://ostrelsystems.com/calendar/guide/trash-and-undo/#undo');
    expect(helpUrl('es-MX', 'events')).toBe('https://ostrelsystems.com/es-mx/calendar/guia/eventos-y-repeticiones/');
    expect(helpUrl('de', 'privacy')).toBe('https://ostrelsystems.com/de/calendar/guide/privacy/');
  });
});

describe('toasts', () => {
  test('a fourth pushes out the oldest; each goes after its own time, 0 stays', () => {
    vi.useFakeTimers();
    const holder = { toasts: [] };
    const { toast } = makeToaster(holder, globalThis);
    const ids = [toast('a', { ms: 6000 }), toast('b', { ms: 10000 }), toast('c', { ms: 0 }), toast('d')];
    expect(ids).toEqual([1, 2, 3, 4]);
    expect(holder.toasts.map((t) => [t.text, t.ms])).toEqual([['b', 10000], ['c', 0], ['d', 5000]]);
    vi.advanceTimersByTime(5000);
    expect(holder.toasts.map((t) => t.text)).toEqual(['b', 'c']);
    vi.advanceTimersByTime(5000);
    expect(holder.toasts.map((t) => t.text)).toEqual(['c']);
    vi.advanceTimersByTime(60000);
    expect(holder.toasts.map((t) => t.text)).toEqual(['c']);
    vi.useRealTimers();
  });

  test('the action runs once and takes its toast away; closing runs nothing', () => {
    const holder = { toasts: [] };
    const { toast, act, dismiss } = makeToaster(holder, { setTimeout() {} });
    const run = vi.fn();
    const undo = toast('Moved', { ms: 6000, action: { label: 'Undo', run } });
    const other = toast('Other', { action: { label: 'x', run } });
    act(undo);
    act(undo);
    dismiss(other);
    expect(run).toHaveBeenCalledTimes(1);
    expect(holder.toasts).toEqual([]);
  });
});

test.each([
  ['a new event', 'zentcal://new', null, { kind: 'new' }],
  ['a day', 'zentcal://day/2026-01-05', '2026-01-05', { kind: 'day', day: '2026-01-05' }],
  ['a day written short', 'zentcal://day/2026-1-5', '2026-1-5', null],
  ['a day without its date', 'zentcal://day/2026-01-05', null, null],
  ['an event', 'zentcal://event/abc%40example.com?rid=20260105', null, { kind: 'event', uid: 'abc@example.com' }],
  ['a broken escape', 'zentcal://event/%E0%A4%A', null, null],
  ['no text', undefined, null, null],
])('deep link: %s', (_, link, day, want) => {
  expect(parseDeepLink(link, day)).toEqual(want);
});

describe('keyboard shortcuts', () => {
  const input = document.createElement('input');
  const editable = document.createElement('div');
  editable.setAttribute('contenteditable', 'true');
  const key = (k, extra = {}) => ({ key: k, target: document.body, ...extra });
  test.each([
    ['N', key('N'), 'week', { do: 'newEvent' }],
    ['n in the search field types', key('n', { target: input }), 'week', null],
    ['n in an editable element', key('n', { target: editable }), 'week', null],
    ['Ctrl+N', key('n', { ctrlKey: true }), 'week', null],
    ['Alt+T', key('t', { altKey: true }), 'week', null],
    ['Cmd+W', key('w', { metaKey: true }), 'week', null],
    ['T', key('t'), 'month', { do: 'today' }],
    ['Escape', key('Escape'), 'week', { do: 'closePopover' }],
    ['left in a calendar view', key('ArrowLeft'), 'agenda', { do: 'step', by: -1 }],
    ['right in a calendar view', key('ArrowRight'), 'day', { do: 'step', by: 1 }],
    ['right in the settings', key('ArrowRight'), 'settings', null],
    ['M', key('m'), 'week', { do: 'view', view: 'month' }],
    ['I', key('I'), 'week', { do: 'view', view: 'invites' }],
    ['x', key('x'), 'week', null],
  ])('%s', (_, event, view, want) => {
    expect(shortcutFor(event, { view, blocked: false })).toEqual(want);
  });

  test('nothing while the editor or a dialog owns the keyboard', () => {
    expect(shortcutFor(key('n'), { view: 'week', blocked: true })).toBeNull();
  });

  test('Ctrl or Cmd K focuses the search, not with Shift or Alt', () => {
    expect([{ ctrlKey: true }, { metaKey: true }, { ctrlKey: true, shiftKey: true }, { ctrlKey: true, altKey: true }, {}]
      .map((mods) => isSearchShortcut({ key: 'K', ...mods }))).toEqual([true, true, false, false, false]);
  });
});

test('the page clock follows a fake now and keeps advancing with real time', () => {
  let real = Date.parse('2030-06-01T12:00:00Z');
  const clock = makeClock(() => real);
  clock.setFake('2026-01-07T10:00:00Z');
  real += 90000;
  expect(clock.now().toISOString()).toBe('2026-01-07T10:01:30.000Z');
  clock.setFake(null);
  expect(clock.now().toISOString()).toBe('2030-06-01T12:01:30.000Z');
});

describe('ranges loaded ahead', () => {
  const day = (d) => new Date(2026, 0, d);
  const deferred = () => {
    let resolve;
    let reject;
    const promise = new Promise((a, b) => { resolve = a; reject = b; });
    return { promise, resolve, reject };
  };

  test('a range is asked once, kept once answered, and shared while on its way', async () => {
    const asked = [];
    const pending = deferred();
    const cache = makeRangeCache((from, to) => { asked.push([from.getDate(), to.getDate()]); return pending.promise; });
    const a = cache.get(day(1), day(8));
    const b = cache.get(day(1), day(8));
    expect(cache.peek(day(1), day(8))).toBeUndefined();  // not answered yet
    pending.resolve(['x']);
    expect(await a).toEqual(['x']);
    expect(await b).toEqual(['x']);
    expect(cache.peek(day(1), day(8))).toEqual(['x']);
    expect(asked).toEqual([[1, 8]]);
  });

  test('a failure is not kept', async () => {
    let calls = 0;
    const cache = makeRangeCache(() => (++calls === 1 ? Promise.reject('store: busy') : Promise.resolve([])));
    await expect(cache.get(day(1), day(2))).rejects.toBe('store: busy');
    expect(cache.peek(day(1), day(2))).toBeUndefined();
    await expect(cache.get(day(1), day(2))).resolves.toEqual([]);
    expect(calls).toBe(2);
  });

  test('an answer to a request made before clear is never kept', async () => {
    const pending = deferred();
    const cache = makeRangeCache(() => pending.promise);
    const old = cache.get(day(1), day(2));
    cache.clear();
    pending.resolve(['stale']);
    await old;
    expect(cache.peek(day(1), day(2))).toBeUndefined();
    expect(cache.size).toBe(0);
  });

  test('the least recently used range goes first past the limit', async () => {
    const cache = makeRangeCache((from) => Promise.resolve([from.getDate()]), 2);
    await cache.get(day(1), day(2));
    await cache.get(day(2), day(3));
    cache.peek(day(1), day(2));  // used again: day 2 is now the oldest
    await cache.get(day(3), day(4));
    expect([1, 2, 3].map((d) => cache.peek(day(d), day(d + 1)))).toEqual([[1], undefined, [3]]);
  });
});
