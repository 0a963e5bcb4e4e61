// The import preview and the invitations view against a stand-in command
// facade: what they send the backend and what the user is told.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';

const api = vi.hoisted(() => ({}));
vi.mock('../src/lib/api.js', () => ({ api, windowControls: { isMaximized: vi.fn(async () => false) } }));

const { app, openImportPreview } = await import('../src/state/app.svelte.js');
const { default: ImportPreview } = await import('../src/dialogs/ImportPreview.svelte');
const { default: InvitesView } = await import('../src/views/invites/InvitesView.svelte');
const { importFromFile } = await import('../src/state/invites.js');

const settle = async () => { for (let i = 0; i < 5; i++) await tick(); await new Promise((r) => setTimeout(r, 0)); };
const toastTexts = () => app.toasts.map((t) => t.text);
const pick = (select, value) => fireEvent.change(select, { target: { value } });

const CALENDARS = [
  { id: 'local:personal', accountId: 'local', name: '', ink: 'azul', readonly: false },
  { id: 'ics-1:0', accountId: 'ics-1', name: 'Holidays', ink: 'verde', readonly: true },
  { id: 'local:work', accountId: 'local', name: 'Work', ink: 'ambar', readonly: false },
];
const draft = (summary, extra = {}) => ({ calendarId: 'local:personal', summary, location: '', description: '',
  allDay: false, start: '2027-01-04T09:00:00', end: '2027-01-04T10:00:00', tzid: null, rrule: null, alarms: [],
  attendees: [], free: false, source: { uid: `${summary}@x`, ics: 'BEGIN:VCALENDAR…' }, ...extra });

beforeEach(() => {
  for (const k of Object.keys(api)) delete api[k];
  Object.assign(api, {
    instances: vi.fn(async () => []), invitations: vi.fn(async () => []),
    accounts: vi.fn(async () => ({ accounts: [{ id: 'local', kind: 'local' }], calendars: CALENDARS,
      defaultCalendar: 'local:personal', myEmails: [] })),
  });
  app.toasts = [];
  app.calendars = CALENDARS;
  app.accounts = [{ id: 'local', kind: 'local' }];
  app.defaultCalendar = 'local:personal';
  app.invites = [];
});
afterEach(() => { cleanup(); app.importPreview = null; });

describe('import preview', () => {
  test('adds the ticked drafts as they came, to the chosen calendar, with one toast', async () => {
    const drafts = [draft('One'), draft('Two'), draft('Three')];
    api.importAdd = vi.fn(async (list) => list.length);
    openImportPreview(drafts, 'note');
    render(ImportPreview);
    await settle();
    expect(screen.getByRole('heading').textContent).toBe('Add 3 events');
    expect(screen.getByText(/^Proposed by Zumbrel note\./)).toBeTruthy();
    // Only writable calendars are offered.
    const select = screen.getByRole('combobox', { name: 'Calendar' });
    expect([...select.options].map((o) => o.value)).toEqual(['local:personal', 'local:work']);
    await fireEvent.click(screen.getAllByRole('checkbox')[1]);
    expect(screen.getByRole('button', { name: 'Add 2 events' })).toBeTruthy();
    await pick(select, 'local:work');
    await fireEvent.click(screen.getByRole('button', { name: 'Add 2 events' }));
    await settle();
    expect(api.importAdd).toHaveBeenCalledOnce();
    const [sent, calendarId] = api.importAdd.mock.calls[0];
    // The very objects of the preview, source and all: the backend replaces the calendar itself.
    expect([...sent]).toHaveLength(2);
    expect(sent[0]).toBe(drafts[0]);
    expect(sent[1]).toBe(drafts[2]);
    expect(calendarId).toBe('local:work');
    expect(app.importPreview).toBeNull();
    expect(toastTexts()).toEqual(['2 events added']);
  });

  test('none ticked disables adding; a failure keeps the dialog and says why', async () => {
    api.importAdd = vi.fn(async () => { throw 'readonly'; });
    openImportPreview([draft('One'), draft('Two')]);
    render(ImportPreview);
    await settle();
    for (const box of screen.getAllByRole('checkbox')) await fireEvent.click(box);
    expect(screen.getByRole('button', { name: 'Add 0 events' }).disabled).toBe(true);
    await fireEvent.click(screen.getAllByRole('checkbox')[0]);
    await fireEvent.click(screen.getByRole('button', { name: 'Add 1 event' }));
    await settle();
    expect(app.importPreview).not.toBeNull();
    expect(toastTexts()).toEqual(['readonly']);
    expect(screen.getByRole('button', { name: 'Add 1 event' }).disabled).toBe(false);
  });

  test('drafts stored before a failure are not offered again', async () => {
    api.importAdd = vi.fn(async () => { throw '1|no se pudo'; });
    const drafts = [draft('One'), draft('Two'), draft('Three')];
    openImportPreview(drafts);
    render(ImportPreview);
    await settle();
    await fireEvent.click(screen.getAllByRole('checkbox')[0]);
    await fireEvent.click(screen.getByRole('button', { name: 'Add 2 events' }));
    await settle();
    expect(toastTexts()).toEqual(['no se pudo']);
    // 'Two' went in: unticked and locked; 'Three' is all that is left to add.
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([[false, false], [false, true], [true, false]]);
    api.importAdd = vi.fn(async (list) => list.length);
    await fireEvent.click(screen.getByRole('button', { name: 'Add 1 event' }));
    await settle();
    expect([...api.importAdd.mock.calls[0][0]]).toEqual([drafts[2]]);
  });

  test('follows the default calendar until the user picks one, never to a read-only one', async () => {
    openImportPreview([draft('One')]);
    render(ImportPreview);
    await settle();
    const select = screen.getByRole('combobox', { name: 'Calendar' });
    app.defaultCalendar = 'ics-1:0';
    await settle();
    expect(select.value).toBe('local:personal');
    app.defaultCalendar = 'local:work';
    await settle();
    expect(select.value).toBe('local:work');
    await pick(select, 'local:personal');
    app.defaultCalendar = 'local:personal';
    await settle();
    app.defaultCalendar = 'local:work';
    await settle();
    expect(select.value).toBe('local:personal');
  });

  test('Escape closes without saving', async () => {
    api.importAdd = vi.fn();
    openImportPreview([draft('One')]);
    render(ImportPreview);
    await settle();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(app.importPreview).toBeNull();
    expect(api.importAdd).not.toHaveBeenCalled();
  });
});

describe('importing from the invitations view', () => {
  test('asks for one iCalendar file for documents', async () => {
    api.pick = vi.fn(async () => []);
    api.importFile = vi.fn();
    expect(await importFromFile()).toBeNull();
    expect(api.pick).toHaveBeenCalledExactlyOnceWith({ kind: 'open', purpose: 'documents', title: 'Import .ics file',
      filterName: 'iCalendar', extensions: ['ics', 'ical'], multiple: false });
    expect(api.importFile).not.toHaveBeenCalled();
  });

  test.each([
    ['events', { kind: 'events', events: [draft('One')] }, null, [], 1],
    ['invite', { kind: 'invite', inviteId: '3', events: [] }, 'pending', [], 0],
    ['cancel', { kind: 'cancel', events: [] }, null, ['The organiser cancelled this event.'], 0],
    ['reply', { kind: 'reply', events: [] }, null, ['Reply received and added to the event.'], 0],
    ['a file that is no calendar', 'el fichero no es un calendario', null, ['That file isn’t a calendar.'], 0],
  ])('%s', async (_, preview, tab, toasts, rows) => {
    api.pick = vi.fn(async () => ['/home/u/x.ics']);
    api.importFile = vi.fn(async () => { if (typeof preview === 'string') throw preview; return preview; });
    expect(await importFromFile()).toBe(tab);
    expect(api.importFile).toHaveBeenCalledExactlyOnceWith('/home/u/x.ics');
    expect(toastTexts()).toEqual(toasts);
    expect(app.importPreview?.drafts.length ?? 0).toBe(rows);
  });

  test('a picker that fails chose nothing', async () => {
    api.pick = vi.fn(async () => { throw 'portal'; });
    expect(await importFromFile()).toBeNull();
    expect(toastTexts()).toEqual([]);
  });
});

describe('answering an invitation', () => {
  const stored = { id: 'inv:4', summary: 'Committee', start: '2030-01-07T10:00:00Z', end: '2030-01-07T11:00:00Z',
    allDay: false, location: '', organizer: { email: 'org@example.org', name: '' }, attendees: 2, source: 'file',
    calendarId: null, state: 'pending', myPartstat: 'needs-action', conflicts: [], cancelled: false };
  const reply = { viaProvider: false, replyIcs: 'BEGIN:VCALENDAR\r\nMETHOD:REPLY', organizer: 'org@example.org',
    summary: 'Committee' };

  test.each([
    ['the mail application is there', true, 'Answer saved. To let the organiser know, send it by email.', 12000],
    ['it is not', false, 'Added to your calendar. To let org@example.org know, reply from your email.', 10000],
  ])('a stored invitation, when %s', async (_, mailInstalled, text, ms) => {
    api.respond = vi.fn(async () => ({ outcome: reply, mailInstalled }));
    api.replyViaMail = vi.fn(async () => null);
    app.invites = [stored];
    render(InvitesView);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Add a note' }));
    await fireEvent.input(screen.getByRole('textbox'), { target: { value: 'See you there' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Maybe' }));
    await settle();
    expect(api.respond).toHaveBeenCalledExactlyOnceWith('inv:4', 'tentative', 'See you there', null);
    expect(app.toasts.map((t) => [t.text, t.ms])).toEqual([[text, ms]]);
    if (mailInstalled) {
      app.toasts[0].action.run();
      expect(api.replyViaMail).toHaveBeenCalledExactlyOnceWith('org@example.org', 'Tentative: Committee',
        'See you there', reply.replyIcs);
    }
  });

  test('a refusal is told by its message and the answer is not kept', async () => {
    api.respond = vi.fn(async () => { throw 'invitación no encontrada'; });
    app.invites = [stored];
    render(InvitesView);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    await settle();
    expect(toastTexts()).toEqual(['invitación no encontrada']);
    expect(screen.getByRole('button', { name: 'Accept' }).disabled).toBe(false);
  });

  test('the clash names the first conflict as text and counts the others', async () => {
    const conflict = (summary) => ({ summary, start: '2030-01-07T10:30:00Z', end: '2030-01-07T11:30:00Z',
      calendarId: 'local:personal' });
    app.invites = [{ ...stored, conflicts: [conflict('<img src=x onerror=alert(1)>'), conflict('B'), conflict('C')] }];
    const { container } = render(InvitesView);
    await vi.waitFor(() => expect(container.querySelector('[data-clash] strong')).not.toBeNull(), { timeout: 5000 });
    expect(container.querySelector('[data-clash] img')).toBeNull();
    expect(container.querySelector('[data-clash] strong').textContent).toBe('<img src=x onerror=alert(1)>');
    expect(container.querySelector('[data-clash] .more').textContent).toBe('+2 more');
  });
});
