// The settings page and the sidebar against a stand-in command facade: what
// a click asks the backend, and the choices the page must not get wrong.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';

const api = vi.hoisted(() => ({}));
vi.mock('../src/lib/api.js', () => ({ api, windowControls: {} }));

const { app } = await import('../src/state/app.svelte.js');
const SettingsPage = (await import('../src/views/settings/SettingsPage.svelte')).default;
const Sidebar = (await import('../src/sidebar/Sidebar.svelte')).default;

const local = { id: 'local', kind: 'local', name: '', email: '', lastSync: null, lastError: null, position: 0 };
const work = { id: 'w', kind: 'caldav', name: 'Work', email: 'me@work.example', config: { url: 'https://dav.work.example/' },
  lastSync: null, lastError: 'auth', position: 1 };
const feed = { id: 'f', kind: 'ics', name: 'Holidays', email: '', lastSync: null, lastError: null, position: 2 };
const calendars = [
  { id: 'local:personal', accountId: 'local', name: '', ink: 'azul', readonly: false, enabled: true, isDefault: true },
  { id: 'w:team', accountId: 'w', name: 'Team', ink: 'verde', readonly: true, enabled: true, isDefault: false },
  { id: 'f:1', accountId: 'f', name: 'Holidays', ink: 'gris', readonly: true, enabled: false, isDefault: false },
];

beforeEach(() => {
  for (const key of Object.keys(api)) delete api[key];
  Object.assign(api, {
    trash: vi.fn(async () => []),
    instances: vi.fn(async () => []),
    invitations: vi.fn(async () => []),
    accounts: vi.fn(async () => ({ accounts: app.accounts, calendars: app.calendars, defaultCalendar: 'local:personal' })),
    setSettings: vi.fn(async (patch) => ({ ...app.settings, ...patch, uiLang: 'en' })),
    removeAccount: vi.fn(async () => null),
    calendarUpdate: vi.fn(async () => null),
    updateState: vi.fn(async () => ({ state: { state: 'idle' }, kind: null, lastCheck: null })),
  });
  Object.assign(app, { accounts: [local, work, feed], calendars: structuredClone(calendars),
    defaultCalendar: 'local:personal', settings: { weekStart: 1, uiLang: 'en' }, info: { platform: 'linux' },
    view: 'settings', toasts: [], linkApps: [] });
});
afterEach(cleanup);

const select = (key) => document.getElementById(`pref-${key}`);

describe('settings page', () => {
  test('a week start stored as a number still selects Monday; a choice stores the text', async () => {
    render(SettingsPage);
    await tick();
    expect(select('weekStart').value).toBe('1');
    await fireEvent.change(select('weekStart'), { target: { value: '0' } });
    expect(api.setSettings).toHaveBeenCalledWith({ weekStart: '0' });
  });

  test('an absent workWeek shows the work week; choosing full stores false and reloads the range', async () => {
    render(SettingsPage);
    await tick();
    expect(select('workWeek').value).toBe('work');
    await fireEvent.change(select('workWeek'), { target: { value: 'full' } });
    await vi.waitFor(() => expect(api.instances).toHaveBeenCalled());
    expect(api.setSettings).toHaveBeenCalledWith({ workWeek: false });
  });

  test.each([
    ['a select', 'timeFormat', { timeFormat: '24' }, (el) => fireEvent.change(el, { target: { value: '12' } }), (el) => el.value, '24'],
    ['a switch', 'notifications', { notifications: true }, (el) => fireEvent.click(el), (el) => el.checked, true],
  ])('a failed save puts %s back to the stored value and shows the error', async (_, key, stored, choose, shown, expected) => {
    app.settings = { ...app.settings, ...stored };
    api.setSettings = vi.fn(async () => { throw 'settings: database is locked'; });
    render(SettingsPage);
    await tick();
    await choose(select(key));
    await vi.waitFor(() => expect(app.toasts.map((t) => t.text)).toContain('settings: database is locked'));
    await tick();
    expect(shown(select(key))).toBe(expected);
    expect(app.settings[key]).toEqual(stored[key]);
  });

  test('the title bar choice exists only on Linux and asks for a restart', async () => {
    app.info = { platform: 'windows' };
    const first = render(SettingsPage);
    expect(select('titlebar')).toBeNull();
    first.unmount();
    app.info = { platform: 'linux' };
    render(SettingsPage);
    await fireEvent.change(select('titlebar'), { target: { value: 'integrated' } });
    await vi.waitFor(() => expect(app.toasts.map((t) => t.text)).toContain('Restart Zumbrel Calendar to apply this change.'));
  });

  test('removing asks first, and asking for another account moves the question', async () => {
    app.accounts = [local, work, { ...feed, lastError: null }];
    const { container } = render(SettingsPage);
    const removeOf = (id) => container.querySelector(`[data-account="${id}"] [aria-label="Remove account"]`);
    await fireEvent.click(removeOf('w'));
    await fireEvent.click(removeOf('f'));
    expect(api.removeAccount).not.toHaveBeenCalled();
    expect(container.querySelectorAll('.btn.danger')).toHaveLength(1);
    expect(removeOf('w')).not.toBeNull();
    await fireEvent.click(container.querySelector('[data-account="f"] .btn.danger'));
    expect(api.removeAccount).toHaveBeenCalledWith('f');
  });

  test('a read-only calendar cannot be the default; the default’s radio is checked', () => {
    const { container } = render(SettingsPage);
    const radio = (id) => container.querySelector(`[data-calendar="${id}"] .def`);
    expect(radio('local:personal').checked).toBe(true);
    expect(radio('w:team').disabled).toBe(true);
  });

  test('an account that must sign in again offers a password field and says why', () => {
    const { container } = render(SettingsPage);
    const row = container.querySelector('[data-account="w"]');
    expect(row.querySelector('.status').textContent).toBe('CalDAV · Sign in again');
    expect(row.querySelector('.status').classList.contains('warn')).toBe(true);
    expect(row.querySelector('input[type="password"]')).not.toBeNull();
  });

  test('release notes are shown as text, never as mark-up', async () => {
    const { RELEASE_NOTES } = await import('../src/lib/release-notes.js');
    RELEASE_NOTES['9.9.9'] = { en: '<img src=x onerror="alert(1)">\nsecond line' };
    app.info = { platform: 'linux', version: '9.9.9' };
    const { container } = render(SettingsPage);
    const text = container.querySelector('#about .text');
    expect(text.querySelector('img')).toBeNull();
    expect(text.textContent).toBe('<img src=x onerror="alert(1)">\nsecond line');
    delete RELEASE_NOTES['9.9.9'];
  });
});

describe('sidebar', () => {
  test('groups, headings and the warning that opens the settings', async () => {
    app.view = 'week';
    const { container } = render(Sidebar, { props: { lastSync: 0 } });
    expect([...container.querySelectorAll('.gh .gt')].map((h) => h.textContent))
      .toEqual(['Work · CalDAV', 'On this computer', 'Subscriptions']);
    expect(container.querySelector('[data-calendar="f:1"] .tag').textContent).toBe('.ics');
    expect(container.querySelector('.foot .line').textContent).toBe('Problem with Work');
    await fireEvent.click(container.querySelector('[data-account="w"] .warn .ib'));
    expect(app.view).toBe('settings');
  });

  test('a click hides the calendar at once; a failed save leaves it toggled and reloads nothing', async () => {
    app.view = 'week';
    api.calendarUpdate = vi.fn(async () => { throw 'store'; });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container } = render(Sidebar);
    await fireEvent.click(container.querySelector('[data-calendar="local:personal"]'));
    expect(api.calendarUpdate).toHaveBeenCalledWith('local:personal', { enabled: false });
    expect(container.querySelector('[data-calendar="local:personal"]').getAttribute('aria-pressed')).toBe('false');
    await tick();
    expect(api.instances).not.toHaveBeenCalled();
  });
});

describe('mini month by keyboard', () => {
  test('one Tab stop; arrows move between days, page at the edges, and leave the main view alone', async () => {
    app.view = 'week';
    app.cursor = new Date(2026, 0, 1);
    app.weekStart = 1;
    const { container } = render(Sidebar);
    const stops = [...container.querySelectorAll('.mini .day')].filter((b) => b.tabIndex === 0);
    expect(stops.map((b) => b.dataset.day)).toEqual(['2026-01-01']);
    stops[0].focus();
    await fireEvent.keyDown(stops[0], { key: 'ArrowDown' });
    await tick();
    expect(document.activeElement.dataset.day).toBe('2026-01-08');
    await fireEvent.keyDown(document.activeElement, { key: 'ArrowUp' });
    await fireEvent.keyDown(document.activeElement, { key: 'ArrowLeft' });
    await tick();
    expect(document.activeElement.dataset.day).toBe('2025-12-31');
    expect(container.querySelector('.mini .title').textContent).toBe('December 2025');
    expect(app.cursor.getMonth()).toBe(0);
  });
});

describe('update section', () => {
  const about = () => document.getElementById('about');
  const available = (extra) => ({ state: 'available', version: '0.2.0', notes: '', kind: null, page: null, size: null, ...extra });
  async function open(state, lastCheck = null) {
    api.updateState = vi.fn(async () => ({ state, kind: 'deb', lastCheck }));
    render(SettingsPage);
    await tick();
    await tick();
  }

  test('notes are text with their line breaks, never mark-up; the size is in megabytes', async () => {
    await open(available({ notes: 'Faster.\n<b>Bold</b>', kind: 'deb', size: 1572864 }));
    const notes = about().querySelector('.upd-notes');
    expect(notes.textContent).toBe('Faster.\n<b>Bold</b>');
    expect(notes.querySelector('b')).toBeNull();
    expect(about().textContent).toContain('1.5 MB');
    expect(about().textContent).toContain('Install and restart');
    expect(about().textContent).toContain('Your system will ask for your password.');
  });

  test('without a package kind the download page is offered instead of an install button', async () => {
    api.openUrl = vi.fn(async () => null);
    await open(available({ page: 'https://example.org/0.2.0' }));
    expect(about().textContent).not.toContain('Install and restart');
    const button = [...about().querySelectorAll('button')].find((b) => b.textContent.includes('Open the download page'));
    await fireEvent.click(button);
    expect(api.openUrl).toHaveBeenCalledWith('https://example.org/0.2.0');
  });

  test('a download of 0 bytes shows an empty bar', async () => {
    await open({ state: 'downloading', version: '0.2.0', done: 0, total: 0 });
    expect(about().querySelector('.bar span').style.width).toBe('0%');
  });

  test('after a restart the stored last check says the version is the latest', async () => {
    await open({ state: 'idle' }, Date.now() - 120000);
    expect(about().textContent).toContain('You have the latest version');
  });

  test('a check asks in the page language and shows what it answers', async () => {
    await open({ state: 'idle' });
    api.updateCheck = vi.fn(async () => ({ state: 'failed', error: 'HTTP 404 Not Found' }));
    const button = [...about().querySelectorAll('button')].find((b) => b.textContent.includes('Check for updates'));
    await fireEvent.click(button);
    await tick();
    expect(api.updateCheck).toHaveBeenCalledWith('en');
    expect(about().querySelector('[role="alert"]').textContent).toContain('Couldn’t check for updates: HTTP 404 Not Found');
  });
});
