// The event editor against a stand-in command facade: what it sends when
// saving and deleting, the scope it asks for, and what stays when the
// backend refuses.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';

const api = vi.hoisted(() => ({}));
vi.mock('../src/lib/api.js', () => ({ api, windowControls: { isMaximized: vi.fn(async () => false) } }));

const { app } = await import('../src/state/app.svelte.js');
const { default: EventEditor } = await import('../src/editor/EventEditor.svelte');

const settle = async () => { for (let i = 0; i < 5; i++) await tick(); await new Promise((r) => setTimeout(r, 0)); };
const draft = (extra = {}) => ({ calendarId: 'local:personal', summary: 'Standup', location: '', description: '',
  allDay: false, start: '2026-01-05T10:00:00', end: '2026-01-05T11:30:00', tzid: null, rrule: null, alarms: [10],
  attendees: [], free: false, ...extra });
const rid = { kind: 'zoned', local: '2026-01-05T10:00:00', tzid: 'Europe/Madrid' };

async function open(editor) {
  app.editor = editor;
  render(EventEditor);
  await settle();
}
const edit = (extra = {}, d = {}) => open({ mode: 'edit', draft: draft(d), objectId: 9, rid, recurring: false,
  readonly: false, seriesLimited: false, ...extra });
const click = async (name) => { await fireEvent.click(screen.getByRole('button', { name })); await settle(); };
const toastTexts = () => app.toasts.map((t) => t.text);

beforeEach(() => {
  for (const k of Object.keys(api)) delete api[k];
  Object.assign(api, {
    instances: vi.fn(async () => []), invitations: vi.fn(async () => []),
    accounts: vi.fn(async () => ({ accounts: [], calendars: [], myEmails: [] })),
    create: vi.fn(async () => ({ journal: 5, objectId: 12 })), update: vi.fn(async () => 6), remove: vi.fn(async () => 7),
  });
  app.toasts = [];
  app.calendars = [];
});
afterEach(() => { cleanup(); app.editor = null; });

describe('saving', () => {
  test('a new event is created from the fields; pending guest text is taken', async () => {
    await open({ mode: 'new', draft: draft({ summary: '' }) });
    await fireEvent.input(screen.getByRole('textbox', { name: 'Add a title' }), { target: { value: 'Lunch' } });
    await fireEvent.input(screen.getByRole('textbox', { name: 'Add guests (email)' }), { target: { value: 'ana@example.org' } });
    await fireEvent.change(screen.getByRole('combobox', { name: 'Reminder' }), { target: { value: '30' } });
    await fireEvent.change(screen.getByRole('combobox', { name: 'Repeat' }), { target: { value: 'weekly' } });
    await click('Save');
    expect(api.create).toHaveBeenCalledExactlyOnceWith(expect.objectContaining({
      summary: 'Lunch', start: '2026-01-05T10:00:00', end: '2026-01-05T11:30:00', alarms: [30],
      rrule: 'FREQ=WEEKLY;BYDAY=MO', attendees: [expect.objectContaining({ email: 'ana@example.org' })],
    }));
    expect(app.editor).toBeNull();
    expect(toastTexts()).toEqual(['Event created']);
  });

  test('an unchanged single event is still sent with scope "all"', async () => {
    await edit();
    await click('Save');
    expect(api.update).toHaveBeenCalledExactlyOnceWith(9, rid, 'all', expect.objectContaining({ summary: 'Standup' }));
    expect(toastTexts()).toEqual(['Changes saved']);
  });

  test('an occurrence of a series asks the scope; cancel keeps the editor', async () => {
    await edit({ recurring: true }, { rrule: 'FREQ=DAILY' });
    await click('Save');
    expect(screen.getAllByRole('radio', { name: /event/ }).map((r) => r.value)).toEqual(['this', 'following', 'all']);
    await fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' }).at(-1));  // the scope dialog's
    await settle();
    expect(api.update).not.toHaveBeenCalled();
    expect(app.editor).not.toBeNull();
    await click('Save');
    await fireEvent.click(screen.getByRole('radio', { name: 'This and following events' }));
    await fireEvent.click(document.querySelector('[data-scope-ok]'));
    await settle();
    expect(api.update).toHaveBeenCalledExactlyOnceWith(9, rid, 'following', expect.objectContaining({ rrule: 'FREQ=DAILY' }));
  });

  test('a series kept by the Microsoft provider offers no "following" and a fixed rule', async () => {
    await edit({ recurring: true, seriesLimited: true }, { rrule: 'FREQ=DAILY' });
    expect(screen.getByRole('combobox', { name: 'Repeat' }).disabled).toBe(true);
    await click('Save');
    expect(screen.getAllByRole('radio', { name: /event/ }).map((r) => r.value)).toEqual(['this', 'all']);
  });

  test('a refused save keeps the editor and its fields, with the read-only text', async () => {
    api.update = vi.fn(async () => { throw 'readonly'; });
    await edit();
    await fireEvent.input(screen.getByRole('textbox', { name: 'Add a title' }), { target: { value: 'Changed' } });
    await click('Save');
    expect(toastTexts()).toEqual(['That calendar is read-only.']);
    expect(app.editor).not.toBeNull();
    expect(screen.getByRole('textbox', { name: 'Add a title' }).value).toBe('Changed');
  });

  test('an end before the start is said and nothing is saved', async () => {
    await edit({}, { end: '2026-01-05T09:00:00' });
    expect(screen.getByRole('alert').textContent).toBe('The end is before the start.');
    await click('Save');
    expect(api.update).not.toHaveBeenCalled();
    expect(app.editor).not.toBeNull();
  });

  test.each([
    ['a rule the controls cannot show', 'FREQ=HOURLY;INTERVAL=2;BYMINUTE=0'],
    ['a custom rule with a week start', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=TU;WKST=SU'],
  ])('%s is saved as written while untouched', async (_, rule) => {
    await edit({}, { rrule: rule });
    expect(screen.getByRole('combobox', { name: 'Repeat' }).value).toBe('custom');
    await click('Save');
    expect(api.update.mock.calls[0][3].rrule).toBe(rule);
  });

  test('the zone is kept only while shown', async () => {
    app.info = { tz: 'Europe/Madrid' };
    await edit({}, { tzid: 'Asia/Tokyo' });
    expect(screen.getByRole('combobox', { name: 'Time zone' }).value).toBe('Asia/Tokyo');
    await click('Hide time zone');
    await click('Save');
    expect(api.update.mock.calls[0][3].tzid).toBeNull();
    app.info = null;
  });
});

describe('deleting and read-only', () => {
  test('a single event is deleted at once with scope "all"', async () => {
    await edit();
    await click('Delete');
    expect(api.remove).toHaveBeenCalledExactlyOnceWith(9, rid, 'all');
    expect(toastTexts()).toEqual(['Event deleted']);
  });

  test('a read-only event shows its banner, disables every field and only closes', async () => {
    await edit({ readonly: true });
    expect(document.querySelector('[data-banner="readonly"]').textContent).toBe('This calendar is read-only.');
    const fields = [...document.querySelectorAll('.ed input, .ed select, .ed textarea, .ed .dp button')];
    expect(fields.length).toBeGreaterThan(5);
    expect(fields.filter((f) => !f.disabled)).toEqual([]);
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
    await fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    await settle();
    expect(api.update).not.toHaveBeenCalled();
    expect(app.editor).toBeNull();
  });

  test.each([
    [{ fromApp: 'mail', unverified: false }, 'from-app', 'Proposed by Zumbrel Mail. Nothing is saved until you press Save.'],
    [{ fromApp: 'mail', unverified: true }, 'unverified', 'A program that isn’t a Zumbrel app wants to add this event. Check it before saving.'],
  ])('a proposal %o shows its banner', async (extra, banner, text) => {
    await open({ mode: 'new', draft: draft(), ...extra });
    expect(document.querySelector(`[data-banner="${banner}"]`).textContent).toBe(text);
  });
});

test('a number field emptied while typing keeps the rule, and counts as 1 when left empty', async () => {
  await edit({}, { rrule: 'FREQ=WEEKLY;INTERVAL=3;BYDAY=MO' });
  const interval = document.querySelector('.custom input.num');
  await fireEvent.input(interval, { target: { value: '' } });
  await settle();
  expect(interval.value).toBe('');
  expect(document.querySelector('[data-rule-text]').textContent).toBe('Every 3 weeks · Monday');
  await fireEvent.change(interval);
  await settle();
  expect(interval.value).toBe('1');
  expect(document.querySelector('[data-rule-text]').textContent).toBe('Every week · Monday');
});

describe('following the start and the default calendar', () => {
  test('a weekly preset follows the start from Monday to Tuesday; the end keeps the duration', async () => {
    await edit({}, { rrule: 'FREQ=WEEKLY;BYDAY=MO' });
    expect(screen.getByRole('combobox', { name: 'Repeat' }).value).toBe('weekly');
    await fireEvent.click(screen.getByRole('button', { name: /^Start date/ }));
    await fireEvent.click(document.querySelector('.day[data-day="2026-01-06"]'));
    await settle();
    await click('Save');
    expect(api.update.mock.calls[0][3]).toMatchObject({ rrule: 'FREQ=WEEKLY;BYDAY=TU',
      start: '2026-01-06T10:00:00', end: '2026-01-06T11:30:00' });
  });

  test('a new event moves to a later default calendar until one is picked by hand', async () => {
    const cal = (id) => ({ id, accountId: 'local', name: id.slice(6), ink: 'verde', readonly: false, enabled: true });
    app.calendars = [cal('local:personal'), cal('local:work'), cal('local:home')];
    await open({ mode: 'new', draft: draft() });
    const choice = screen.getByRole('combobox', { name: 'Calendar' });
    app.defaultCalendar = 'local:work';
    await settle();
    expect(choice.value).toBe('local:work');
    await fireEvent.change(choice, { target: { value: 'local:home' } });
    app.defaultCalendar = 'local:personal';
    await settle();
    expect(choice.value).toBe('local:home');
    await click('Save');
    expect(api.create.mock.calls[0][0].calendarId).toBe('local:home');
    app.defaultCalendar = 'local:personal';
  });
});

describe('guests', () => {
  test('removing a chip takes no toolkit tooltip with it and leaves the focus on the entry', async () => {
    const ana = { email: 'ana@example.org', name: '', partstat: 'needs-action', role: 'REQ-PARTICIPANT', rsvp: true };
    await edit({}, { attendees: [ana] });
    const remove = screen.getByRole('button', { name: 'Remove ana@example.org' });
    // a title on the button or around it would be the toolkit's tooltip, left behind when the chip goes
    expect(remove.closest('[title]')).toBeNull();
    await fireEvent.click(remove);
    await settle();
    expect(screen.queryByRole('button', { name: 'Remove ana@example.org' })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Add guests (email)' }));
  });
});
