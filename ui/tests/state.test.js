// The state's actions against a stand-in command facade: what they ask the
// backend and what they keep of the answers.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const api = vi.hoisted(() => ({}));
vi.mock('../src/lib/api.js', () => ({
  api,
  windowControls: { isMaximized: vi.fn(async () => false) },
}));

const state = await import('../src/state/app.svelte.js');
const { app } = state;

const missing = (name) => () => Promise.reject(`Command ${name} not found`);

beforeEach(() => {
  for (const key of Object.keys(api)) delete api[key];
  Object.assign(api, {
    instances: vi.fn(async () => []),
    accounts: vi.fn(async () => ({ accounts: [], calendars: [], defaultCalendar: 'local:personal', myEmails: [] })),
    invitations: vi.fn(async () => []),
    setSettings: vi.fn(async () => ({})),
    linkApps: vi.fn(async () => []),
    updateState: vi.fn(async () => ({ state: { state: 'idle' } })),
    ready: vi.fn(async () => null),
    linkPending: vi.fn(async () => []),
  });
  app.toasts = [];
  app.view = 'week';
  app.editor = null;
  state.dropLoadedRanges();
});

test('an instance answer overtaken by a later request is dropped', async () => {
  let answerFirst;
  api.instances = vi.fn()
    .mockImplementationOnce(() => new Promise((resolve) => { answerFirst = resolve; }))
    .mockImplementationOnce(async () => [{ summary: 'newer' }]);
  const first = state.loadInstances();
  await state.reloadInstances();
  answerFirst([{ summary: 'older' }]);
  await first;
  expect(app.instances.map((i) => i.summary)).toEqual(['newer']);
});

describe('ranges loaded ahead', () => {
  const frames = () => new Promise((r) => setTimeout(r, 80));
  const asked = () => api.instances.mock.calls.map(([from, to]) => `${from.toDateString()} – ${to.toDateString()}`);

  // Before any test that navigates: the page's first navigation is remembered.
  test('nothing is loaded ahead of a start that has not navigated yet', async () => {
    api.appInfo = missing('app_info');
    api.settings = missing('settings_get');
    await state.start();
    await frames();
    expect(api.instances).toHaveBeenCalledTimes(1);
  });

  test('a painted view loads its likely next ranges, which then show without asking again', async () => {
    app.settings = {};
    app.weekStart = 1;
    app.cursor = new Date(2026, 2, 11);
    app.view = 'week';
    api.instances = vi.fn(async (from) => [{ summary: from.toDateString() }]);
    state.setView('month');
    // The loads ahead run one after another after the paint: a busy machine
    // takes longer than a frame or two to reach the last.
    await vi.waitFor(() => expect(asked()).toEqual([
      'Mon Feb 23 2026 – Mon Apr 06 2026',  // March
      'Mon Mar 30 2026 – Mon May 11 2026',  // April, ahead
      'Mon Mar 09 2026 – Sat Mar 14 2026',  // the cursor's week
      'Mon Jan 26 2026 – Mon Mar 09 2026',  // February
    ]), { timeout: 5000 });
    state.stepView(1);
    expect(app.instances.map((i) => i.summary)).toEqual(['Mon Mar 30 2026']);  // in the same update
    expect(api.instances).toHaveBeenCalledTimes(4);
  });

  test('a reload asks the backend again for what was loaded ahead', async () => {
    app.settings = {};
    app.cursor = new Date(2026, 2, 11);
    app.view = 'week';
    let version = 'old';
    api.instances = vi.fn(async () => [{ summary: version }]);
    await state.loadInstances();
    await frames();
    version = 'new';
    await state.reloadAll();
    state.setView('month');
    await vi.waitFor(() => expect(app.instances.map((i) => i.summary)).toEqual(['new']), { timeout: 5000 });
  });
});

describe('applySettings', () => {
  afterEach(() => vi.useRealTimers());

  test('saves the shown language only when the backend has another one, after the turn', () => {
    vi.useFakeTimers();
    state.applySettings({ language: 'es', uiLang: 'es', theme: 'dark', reduceMotion: true, weekStart: 3 });
    expect(api.setSettings).not.toHaveBeenCalled();
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(document.documentElement.dataset.reduceMotion).toBe('true');
    expect(app.weekStart).toBe(3);

    state.applySettings({ language: 'es', uiLang: null, theme: 'system' });
    expect(api.setSettings).not.toHaveBeenCalled();  // not before the turn's own requests
    vi.runAllTimers();
    expect(api.setSettings).toHaveBeenCalledExactlyOnceWith({ uiLang: 'es' });
    expect(document.documentElement.dataset.theme).toBeUndefined();
    expect(document.documentElement.dataset.reduceMotion).toBe('false');
    expect(app.weekStart).toBe(1);  // "auto" from es-ES: Monday
  });
});

test('an available version is announced once, and not while the settings are open', () => {
  const available = (version) => ({ state: 'available', version, notes: '', kind: null, page: null, size: null });
  state.applySettings({ language: 'en', uiLang: 'en' });
  app.view = 'settings';
  state.announceUpdate(available('0.3.0'));
  expect(app.toasts).toEqual([]);
  app.view = 'week';
  state.announceUpdate(available('0.3.0'));
  state.announceUpdate(available('0.3.0'));
  expect(app.toasts.map((t) => [t.ms, t.action?.label])).toEqual([[12000, 'See']]);
  expect(app.update.version).toBe('0.3.0');
});

test('a new event at 23:30 starts at midnight of the next day', () => {
  vi.useFakeTimers({ now: new Date(2026, 0, 7, 23, 30), toFake: ['Date'] });
  app.cursor = new Date(2026, 0, 7);
  app.settings = { defaultDuration: 45, defaultAlarm: -1 };
  const { draft } = state.openNewEvent();
  vi.useRealTimers();
  expect([draft.start, draft.end, draft.alarms, draft.tzid]).toEqual(['2026-01-08T00:00:00', '2026-01-08T00:45:00', [], null]);
});

test('a proposal from a sibling application keeps its instants in the local zone', async () => {
  api.linkTake = vi.fn(async () => ({
    id: 'r1', kind: 'create', fromApp: 'mail', verified: false,
    payload: { title: 'Call', start: '2026-01-07T17:00:00+01:00', end: '2026-01-07T16:30:00Z', all_day: false,
      description: 'Agenda', url: 'https://example.org/x', attendees: [{ email: 'a@example.org' }] },
  }));
  await state.handleSiblingRequest('r1');
  const { draft, fromApp, unverified } = app.editor;
  expect([draft.start, draft.end]).toEqual(['2026-01-07T17:00:00', '2026-01-07T17:30:00']);
  expect([draft.summary, draft.description, fromApp, unverified]).toEqual(['Call', 'Agenda\n\nhttps://example.org/x', 'mail', true]);
  expect(draft.attendees).toEqual([{ email: 'a@example.org', name: '', partstat: 'needs-action', role: 'REQ-PARTICIPANT', rsvp: true }]);
});

test.each([
  ['a three-day range keeps its days', '2026-03-02', '2026-03-05', '2026-03-04T00:00:00'],
  ['a range ending the next day is one day', '2026-03-02', '2026-03-03', '2026-03-02T00:00:00'],
  ['an end equal to the start is one day', '2026-03-02', '2026-03-02', '2026-03-02T00:00:00'],
  ['no end is one day', '2026-03-02', undefined, '2026-03-02T00:00:00'],
])('an all-day proposal from a sibling application: %s', async (_, start, end, draftEnd) => {
  api.linkTake = vi.fn(async () => ({
    id: 'r2', kind: 'create', fromApp: 'note', verified: true, payload: { title: 'Trip', start, end, all_day: true },
  }));
  await state.handleSiblingRequest('r2');
  const { draft } = app.editor;
  expect([draft.allDay, draft.start, draft.end]).toEqual([true, `${start}T00:00:00`, draftEnd]);
});

describe('start-up', () => {
  test('goes on over commands this build lacks and shows the window', async () => {
    api.appInfo = missing('app_info');
    api.settings = missing('settings_get');
    api.accounts = missing('accounts');
    api.instances = vi.fn(async () => [{ summary: 'x' }]);
    // The view is built once, after the shown range was asked for, so that
    // the backend lists it meanwhile, and before the window is shown.
    const built = vi.fn(() => {
      expect(api.instances).toHaveBeenCalledTimes(1);
      expect(api.ready).not.toHaveBeenCalled();
    });
    await state.start(built);
    expect(built).toHaveBeenCalledTimes(1);
    expect(app.ready).toBe(true);
    expect(api.ready).toHaveBeenCalledTimes(1);
    expect(app.instances).toHaveLength(1);
    expect(app.toasts).toEqual([]);
  });

  test('a real failure stops the sequence, says so, and still shows the window', async () => {
    app.ready = false;
    api.appInfo = async () => ({ platform: 'linux', systemLangs: ['en'], vaultLocked: true, fakeNow: '2026-01-07T10:00:00' });
    api.settings = () => Promise.reject('no se pudo leer');
    const built = vi.fn();
    await state.start(built);
    expect(built).toHaveBeenCalledTimes(1);  // the failure's toast needs the view
    expect(app.ready).toBe(false);
    expect(app.vaultLocked).toBe(true);
    expect(state.clockNow().getFullYear()).toBe(2026);
    expect(api.ready).toHaveBeenCalledTimes(1);
    expect(app.toasts.map((t) => [t.text, t.ms])).toEqual([['no se pudo leer', 0]]);
  });
});

describe('moveInstance', () => {
  // 10:00 in New York is 14:00 UTC, 15:00 here (TZ Europe/Madrid); the
  // grid moved it one hour later.
  const inst = { objectId: 'o1', recurrenceId: null, allDay: false, start: '2026-03-11T14:00:00Z', end: '2026-03-11T15:00:00Z' };
  const detail = { draft: { summary: 'Call', start: '2026-03-11T10:00:00', end: '2026-03-11T11:00:00', tzid: 'America/New_York' } };

  test('an event kept in another zone lands on the dragged instants, in the local zone', async () => {
    api.detail = vi.fn(async () => detail);
    api.update = vi.fn(async () => 7);
    await state.moveInstance(inst, new Date('2026-03-11T15:00:00Z'), new Date('2026-03-11T16:00:00Z'), 'all');
    const [objectId, rid, scope, draft] = api.update.mock.calls[0];
    expect([objectId, rid, scope]).toEqual(['o1', null, 'all']);
    expect(draft).toMatchObject({ summary: 'Call', start: '2026-03-11T16:00:00', end: '2026-03-11T17:00:00', tzid: null });
    expect(app.toasts.at(-1)).toMatchObject({ text: 'Event moved', ms: 6000 });
  });

  test('a saved move keeps its Undo when the reload after it fails', async () => {
    api.detail = vi.fn(async () => detail);
    api.update = vi.fn(async () => 8);
    const accounts = api.accounts;
    api.accounts = vi.fn(() => Promise.reject('Command accounts not found'));
    api.undo = vi.fn(async () => null);
    await state.moveInstance(inst, new Date('2026-03-11T15:00:00Z'), new Date('2026-03-11T16:00:00Z'), 'this');
    api.accounts = accounts;
    const moved = app.toasts.at(-1);
    expect(moved.text).toBe('Event moved');
    state.runToastAction(moved.id);
    expect(api.undo).toHaveBeenCalledWith(8);
  });
});

test('a link to an event shows its week, then opens it; an unknown uid does nothing', async () => {
  vi.useFakeTimers();
  const found = { objectId: 7, uid: 'u-7', recurrenceId: null, start: '2026-03-04T09:00:00Z' };
  api.search = vi.fn(async () => [{ ...found, uid: 'other' }, found]);
  api.detail = vi.fn(async () => ({ objectId: 7, draft: { summary: 'x' }, recurrenceId: null, recurring: false,
    readonly: false, seriesLimited: false }));
  app.view = 'day';
  await state.openDeepLink('zentcal://event/u-7', null);
  expect([app.view, app.cursor.getDate(), api.detail.mock.calls.length]).toEqual(['week', 4, 0]);
  await vi.advanceTimersByTimeAsync(250);
  expect(api.detail).toHaveBeenCalledWith(7, null);
  expect(app.editor.mode).toBe('edit');

  app.editor = null;
  await state.openDeepLink('zentcal://event/missing', null);
  await vi.advanceTimersByTimeAsync(1000);
  expect(app.editor).toBeNull();
  vi.useRealTimers();
});
