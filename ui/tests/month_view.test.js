// The month view buckets the loaded list once per load: not once per cell,
// not again when only the clock or the selection changes, not again when
// the month view is built anew over the same list, and not at the switch
// when its list came ahead of it.
import { afterEach, expect, test, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';

const api = vi.hoisted(() => ({}));
vi.mock('../src/lib/api.js', () => ({ api, windowControls: { isMaximized: vi.fn(async () => false) } }));
// Counts the bucketings that were worked out, not the ones handed back kept.
const bucket = vi.hoisted(() => ({ calls: 0, seen: new WeakSet() }));
vi.mock('../src/lib/layout.js', async (original) => {
  const real = await original();
  const loadedBuckets = (...args) => {
    const buckets = real.loadedBuckets(...args);
    if (!bucket.seen.has(buckets)) bucket.calls++;
    bucket.seen.add(buckets);
    return buckets;
  };
  return { ...real, loadedBuckets };
});

const { app } = await import('../src/state/app.svelte.js');
const { default: MonthView } = await import('../src/views/MonthView.svelte');

afterEach(cleanup);

const timed = (summary, start, end) => ({ objectId: 1, calendarId: 'local:personal', summary, allDay: false, start, end,
  startDate: null, endDate: null, location: '', status: null, myPartstat: null });

test('one bucketing per loaded list', () => {
  app.view = 'month';
  app.weekStart = 1;
  app.cursor = new Date(2026, 2, 11);
  app.instances = [timed('Standup', '2026-03-11T08:00:00Z', '2026-03-11T08:15:00Z')];
  const { container } = render(MonthView);
  expect(container.querySelectorAll('.cell')).toHaveLength(42);
  expect(container.querySelector('.cell[data-day="2026-03-11"] .ti').textContent).toBe('Standup');
  expect(bucket.calls).toBe(1);

  app.now = new Date(2026, 2, 12, 9);
  app.selected = null;
  flushSync();
  expect(bucket.calls).toBe(1);

  app.instances = [timed('Review', '2026-03-12T08:00:00Z', '2026-03-12T09:00:00Z')];
  flushSync();
  expect(bucket.calls).toBe(2);
  expect(container.querySelector('.cell[data-day="2026-03-12"] .ti').textContent).toBe('Review');

  // Away to another view and back: the same list, already bucketed.
  cleanup();
  const again = render(MonthView);
  expect(again.container.querySelector('.cell[data-day="2026-03-12"] .ti').textContent).toBe('Review');
  expect(bucket.calls).toBe(2);
});

test('another week start reloads the grid\'s range', async () => {
  api.instances = vi.fn(async () => []);
  api.setSettings = vi.fn(async () => ({}));
  const { applySettings } = await import('../src/state/app.svelte.js');
  app.ready = true;
  app.view = 'month';
  app.cursor = new Date(2026, 2, 11);
  applySettings({ language: 'en', uiLang: 'en', weekStart: 1 });
  api.instances.mockClear();
  applySettings({ language: 'en', uiLang: 'en', weekStart: 1, theme: 'dark' });
  expect(api.instances).not.toHaveBeenCalled();
  applySettings({ language: 'en', uiLang: 'en', weekStart: 0 });
  expect(api.instances).toHaveBeenCalledExactlyOnceWith(new Date(2026, 2, 1), new Date(2026, 3, 12));
  app.ready = false;
});

test('a month loaded ahead of the switch to it is bucketed as it comes in', async () => {
  const { goToDate, setView } = await import('../src/state/app.svelte.js');
  // A new list for every range asked, each holding one event on the 12th.
  api.instances = vi.fn(async () => [timed('Ahead', '2026-03-12T08:00:00Z', '2026-03-12T09:00:00Z')]);
  app.weekStart = 1;
  const before = bucket.calls;
  goToDate(new Date(2026, 2, 11), 'week');
  // The week, then the next week, the month and the previous week ahead.
  await vi.waitFor(() => expect(api.instances).toHaveBeenCalledTimes(4));
  await vi.waitFor(() => expect(bucket.calls).toBe(before + 1));
  setView('month');
  const { container } = render(MonthView);
  expect(container.querySelector('.cell[data-day="2026-03-12"] .ti').textContent).toBe('Ahead');
  expect(bucket.calls).toBe(before + 1);
});
