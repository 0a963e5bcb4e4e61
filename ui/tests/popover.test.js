// The event popover and the scope dialog against a stand-in command
// facade: what they ask the backend, and what the user sees when it fails.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';

const api = vi.hoisted(() => ({}));
vi.mock('../src/lib/api.js', () => ({ api, windowControls: { isMaximized: vi.fn(async () => false) } }));

const { app } = await import('../src/state/app.svelte.js');
const { default: EventPopover } = await import('../src/dialogs/EventPopover.svelte');

const inst = (extra = {}) => ({
  objectId: 7, calendarId: 'local:personal', uid: 'u7', recurrenceId: null, recurring: false,
  start: '2026-03-11T08:00:00Z', end: '2026-03-11T09:00:00Z', allDay: false, startDate: null, endDate: null,
  summary: 'Standup', location: '', status: null, myPartstat: null, organizerIsMe: false, readonly: false, ...extra,
});
const detail = (extra = {}) => ({ attendees: [], organizer: null, organizerIsMe: true, joinLink: null, webLink: null,
  seriesLimited: false, ...extra });
const settle = async () => { for (let i = 0; i < 5; i++) await tick(); await new Promise((r) => setTimeout(r, 0)); };

async function open(instance, answer = detail()) {
  api.detail = vi.fn(async () => answer);
  app.selected = { inst: instance, anchor: { left: 100, right: 200, top: 200 } };
  render(EventPopover);
  await settle();
}

const key = (k) => fireEvent.keyDown(window, { key: k });
const toastTexts = () => app.toasts.map((t) => t.text);

beforeEach(() => {
  for (const k of Object.keys(api)) delete api[k];
  Object.assign(api, {
    instances: vi.fn(async () => []), invitations: vi.fn(async () => []),
    accounts: vi.fn(async () => ({ accounts: [], calendars: [], myEmails: [] })),
    remove: vi.fn(async () => 41), undo: vi.fn(async () => null),
  });
  app.toasts = [];
  app.linkApps = [];
});
afterEach(() => { cleanup(); app.selected = null; });

describe('deleting', () => {
  test('a single event goes at once with scope "all", the popover closes and Undo is offered', async () => {
    await open(inst());
    await key('Delete');
    await settle();
    expect(api.remove).toHaveBeenCalledExactlyOnceWith(7, null, 'all');
    expect(app.selected).toBeNull();
    expect(app.toasts.map((t) => [t.text, t.ms, t.action?.label])).toEqual([['Event deleted', 6000, 'Undo']]);
    app.toasts[0].action.run();
    await settle();
    expect(api.undo).toHaveBeenCalledExactlyOnceWith(41);
  });

  test('an occurrence of a series asks the scope first; cancelling deletes nothing', async () => {
    const rid = { kind: 'utc', at: '2026-03-11T08:00:00Z' };
    await open(inst({ recurring: true, recurrenceId: rid }));
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    expect(screen.getAllByRole('radio').map((r) => r.value)).toEqual(['this', 'following', 'all']);
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await settle();
    expect(api.remove).not.toHaveBeenCalled();
    expect(app.selected).not.toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await settle();
    await fireEvent.click(screen.getByRole('radio', { name: 'This and following events' }));
    await fireEvent.click(document.querySelector('[data-scope-ok]'));
    await settle();
    expect(api.remove).toHaveBeenCalledExactlyOnceWith(7, rid, 'following');
  });

  test('a series kept by the Microsoft provider offers no "following"', async () => {
    await open(inst({ recurring: true }), detail({ seriesLimited: true }));
    await key('Backspace');
    await settle();
    expect(screen.getAllByRole('radio').map((r) => r.value)).toEqual(['this', 'all']);
  });

  test.each([
    ['the read-only token becomes the translated text', 'readonly', 'That calendar is read-only.'],
    ['any other failure is shown as the backend wrote it', 'evento no encontrado', 'evento no encontrado'],
  ])('%s', async (_, error, shown) => {
    api.remove = vi.fn(async () => { throw error; });
    await open(inst());
    await key('Delete');
    await settle();
    expect(toastTexts()).toEqual([shown]);
    expect(app.selected).not.toBeNull();
  });

  test('a read-only instance has no delete button and ignores the Delete key', async () => {
    await open(inst({ readonly: true }));
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Details' })).toBeTruthy();
    await key('Delete');
    await settle();
    expect(api.remove).not.toHaveBeenCalled();
  });
});

describe('the links', () => {
  const apps = [{ app: 'talk', actions: [] }, { app: 'note', actions: ['note.create'] },
    { app: 'mail', actions: ['mail.compose'] }];
  const rows = () => [...document.querySelectorAll('[data-link]')].map((b) => b.dataset.link);

  test('the talk row shows until the detail brings a join link; mail needs guests', async () => {
    app.linkApps = apps;
    let answer;
    api.detail = vi.fn(() => new Promise((r) => { answer = r; }));
    app.selected = { inst: inst(), anchor: { left: 100, right: 200, top: 200 } };
    render(EventPopover);
    await settle();
    expect(rows()).toEqual(['notes', 'talk', 'export']);
    answer(detail({ joinLink: 'zenttalk://room/1', attendees: [{ email: 'a@x', name: 'Ana', partstat: 'accepted' }] }));
    await settle();
    expect(rows()).toEqual(['notes', 'mail', 'export']);
    expect(screen.getByRole('button', { name: 'Join in Zumbrel Talk' })).toBeTruthy();
  });

  test('a failed detail is told and leaves what the instance holds', async () => {
    api.detail = vi.fn(async () => { throw 'no existe'; });
    app.selected = { inst: inst({ location: 'Sala 2' }), anchor: { left: 100, right: 200, top: 200 } };
    render(EventPopover);
    await settle();
    expect(toastTexts()).toEqual(['no existe']);
    expect(screen.getByText('Sala 2')).toBeTruthy();
    expect(rows()).toEqual(['export']);
  });
});

test('Tab keeps the focus in the panel, wrapping at both ends', async () => {
  await open(inst());
  const panel = document.querySelector('.pop');
  expect(document.activeElement).toBe(panel);
  await key('Tab');
  expect(document.activeElement.getAttribute('aria-label')).toBe('Delete');
  await fireEvent.keyDown(window, { key: 'Tab', shiftKey: true });
  expect(document.activeElement.dataset.link).toBe('export');
  await key('Tab');
  expect(document.activeElement.getAttribute('aria-label')).toBe('Delete');
});

test('Escape closes the popover; E opens the editor', async () => {
  await open(inst());
  await key('Escape');
  expect(app.selected).toBeNull();
  cleanup();
  api.detail = vi.fn(async () => ({ ...detail(), draft: {}, objectId: 7, recurring: false, readonly: false }));
  app.selected = { inst: inst(), anchor: { left: 100, right: 200, top: 200 } };
  render(EventPopover);
  await settle();
  await key('e');
  await settle();
  expect(app.editor?.mode).toBe('edit');
  app.editor = null;
});
