// The settings page and the sidebar's calendar list in the real window:
// hiding a calendar hides its events and is stored, a new colour shows at
// once, and each preference is stored (read back with settings_get) and
// takes effect without a reload.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { By } = require('selenium-webdriver');
const { launch, close, until, windowShown, settled } = require('./harness');
const { pageOf } = require('./page');

let session;
let driver;
let work;  // the id of the second local calendar
let ok, attr, texts, emit, quiet, axeClean, shot;

function draft(calendarId, summary, start, end) {
  return { calendarId, summary, location: '', description: '', allDay: false, start, end,
    tzid: null, rrule: null, alarms: [], attendees: [], free: false };
}

const prop = (css, name) => driver.executeScript('return document.querySelector(arguments[0])?.[arguments[1]]', css, name);
const count = async () => Number(await attr('[data-frame]', 'data-count'));
const ready = () => until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
const stored = async () => ok('settings_get');

async function openSettings() {
  if ((await attr('.win', 'data-view')) === 'settings') return;
  await driver.findElement(By.css('.acts .ib[aria-label="Settings"], .acts .ib[aria-label="Ajustes"]')).click();
  await until(async () => (await attr('.win', 'data-view')) === 'settings', 'settings open');
}

async function choose(key, value) {
  await driver.executeScript(`const el = document.getElementById('pref-' + arguments[0]);
    el.value = arguments[1]; el.dispatchEvent(new Event('change', { bubbles: true }));`, key, value);
}

// Two minutes before the real clock: the time-ago texts read the real one.
const syncedAt = Math.floor(Date.now() / 1000) - 120;

before(async () => {
  session = await launch({ args: ['zentcal://day/2026-01-05'], env: { ZENTCAL_FAKE_NOW: '2026-01-07T10:00:00' },
    settings: { language: 'en', timeFormat: '24', weekStart: '1' },
    // a CalDAV account whose sign-in failed and a subscription, as a sync
    // would leave them (no sync runs in these sessions)
    sql: [
      `INSERT INTO accounts (id, kind, name, email, config, last_sync, last_error, position) VALUES
        ('dav1', 'caldav', 'Work server', 'me@work.example', '{"url":"https://dav.work.example/cal/"}', NULL, 'auth', 1),
        ('feed1', 'ics', 'Holidays', '', '{"url":"https://example.org/h.ics"}', ${syncedAt}, NULL, 2)`,
      `INSERT INTO calendars (id, account_id, remote_id, name, ink, readonly) VALUES
        ('dav1:team', 'dav1', 'team', 'Team', 'magenta', 1), ('feed1:h', 'feed1', 'h', 'Holidays', 'gris', 1)`,
    ] });
  driver = session.driver;
  ({ ok, attr, texts, emit, quiet, axeClean, shot } = pageOf(driver));
  await windowShown(driver);
  work = await ok('add_local_calendar', { name: 'Work' });
  await ok('event_create', { draft: draft('local:personal', 'Dentist', '2026-01-07T16:00:00', '2026-01-07T16:30:00') });
  await ok('event_create', { draft: draft(work, 'Standup', '2026-01-08T09:00:00', '2026-01-08T09:15:00') });
  await driver.navigate().refresh();
  await ready();
}, { timeout: 60000 });

after(async () => {
  const ended = await close(session);
  assert.equal(ended.quitError, null);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

test('hiding a calendar removes its events from the week and month and is stored', { timeout: 30000 }, async () => {
  await until(async () => (await count()) === 2, 'both events in the week');
  const row = `.sidebar [data-calendar="${work}"]`;
  assert.deepEqual(await texts('.sidebar .gh .gt'), ['Work · CalDAV', 'On this computer', 'Subscriptions']);
  await driver.findElement(By.css(row)).click();
  await until(async () => (await count()) === 1, 'the hidden calendar’s event gone');
  assert.equal(await attr(row, 'aria-pressed'), 'false');
  assert.equal(await attr(row, 'title'), 'Show this calendar');
  await driver.executeScript("document.activeElement?.blur()");
  await driver.actions().sendKeys('m').perform();
  await until(async () => (await attr('[data-frame]', 'data-frame')) === 'month' && (await count()) === 1, 'month');
  const monthText = await driver.executeScript("return document.querySelector('[data-frame=\"month\"]').textContent");
  assert.ok(monthText.includes('Dentist') && !monthText.includes('Standup'), monthText);
  // what a restart reads: the stored flag, and a page that loads anew
  const calendars = (await ok('accounts')).calendars;
  assert.equal(calendars.find((c) => c.id === work).enabled, false);
  await driver.navigate().refresh();
  await ready();
  await until(async () => (await attr(row, 'aria-pressed')) === 'false' && (await count()) === 1, 'still hidden');
  await driver.findElement(By.css(row)).click();
  await until(async () => (await count()) === 2, 'shown again');
});

test('an account that must sign in again is flagged in the sidebar and the settings', { timeout: 30000 }, async () => {
  assert.equal((await texts('.sidebar .foot .line'))[0], 'Problem with Work server');
  assert.deepEqual(await texts('.sidebar [data-calendar="feed1:h"] .tag'), ['.ics']);
  const warning = '.sidebar [data-account="dav1"] .warn .ib';
  assert.equal(await attr(warning, 'aria-label'), 'Sign in again');
  const box = (css) => driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return [Math.round(r.width), Math.round(r.height)]`, css);
  assert.equal((await box('.side'))[0], 248, 'the sidebar column');
  assert.deepEqual(await box(`${warning} svg`), [14, 14], 'the heading\'s warning icon');
  await driver.findElement(By.css(warning)).click();
  await until(async () => (await attr('.win', 'data-view')) === 'settings', 'settings opened by the warning');
  assert.deepEqual(await texts('.settings [data-account="dav1"] .status'), ['CalDAV · Sign in again']);
  assert.equal(await attr('.settings [data-account="dav1"] input[type="password"]', 'placeholder'), 'App password');
  assert.deepEqual(await texts('.settings [data-account="feed1"] .status'), ['Subscription · Synced 2 min. ago']);
  for (const theme of ['light', 'dark']) {
    await emit('settings', { ...(await ok('settings_get')), theme });
    await until(async () => (await attr('html', 'data-theme')) === theme, theme);
    await quiet();
    await axeClean(`settings with accounts, ${theme}`);
    await shot(`accounts-${theme}`);
  }
  await emit('settings', await ok('settings_get'));
});

test('a new colour re-inks the calendar at once', { timeout: 30000 }, async () => {
  await openSettings();
  await driver.findElement(By.css(`.settings [data-calendar="${work}"] [data-ink="rojo"]`)).click();
  await until(async () => (await attr(`.sidebar [data-calendar="${work}"] .sw`, 'style'))?.includes('--ink-rojo'),
    'sidebar swatch in the new ink');
  assert.equal(await attr(`.settings [data-calendar="${work}"] [data-ink="rojo"]`, 'aria-checked'), 'true');
  assert.equal((await ok('accounts')).calendars.find((c) => c.id === work).ink, 'rojo');
});

test('each preference is stored and takes effect without a reload', { timeout: 60000 }, async () => {
  await openSettings();
  const cases = [
    // [key, value chosen, value stored, effect to wait for]
    ['weekStart', '0', '0', async () => (await attr('.mini .day', 'data-day')) === '2025-12-28'],
    ['workWeek', 'full', false, async () => (await prop('#pref-workWeek', 'value')) === 'full'],
    ['timeFormat', '12', '12', async () => (await texts('#pref-dayStartHour option'))[2] === '08:00 AM'],
    ['defaultView', 'month', 'month', async () => true],
    ['dayStartHour', '7', 7, async () => true],
    ['defaultDuration', '30', 30, async () => true],
    ['defaultAlarm', '-1', -1, async () => true],
    ['theme', 'dark', 'dark', async () => (await attr('html', 'data-theme')) === 'dark'],
    ['theme', 'system', 'system', async () => (await attr('html', 'data-theme')) === null],
  ];
  for (const [key, value, want, effect] of cases) {
    await choose(key, value);
    await until(async () => (await stored())[key] === want, `${key} stored`);
    await until(effect, `${key} in effect`);
  }
  for (const [key, want, effect] of [
    ['showWeekNumbers', false, async () => (await texts('.mini .wk')).length === 0],
    ['notifications', false, async () => true],
    ['reduceMotion', true, async () => (await attr('html', 'data-reduce-motion')) === 'true'],
    ['dockShare', false, async () => true],
  ]) {
    await driver.findElement(By.id(`pref-${key}`)).click();
    await until(async () => (await stored())[key] === want, `${key} stored`);
    await until(effect, `${key} in effect`);
  }
  await choose('language', 'es');
  await until(async () => (await stored()).language === 'es', 'language stored');
  await until(async () => (await texts('.head h1'))[0] === 'Ajustes', 'the page in Spanish');
  assert.deepEqual((await texts('.settings h2')).slice(0, 3), ['Cuentas', 'Calendarios', 'General']);
  assert.equal((await texts('.sidebar .foot .line'))[1], 'No hace falta cuenta de Ostrel');
  assert.equal(await attr('.tbar input', 'placeholder'), 'Buscar eventos');
  await choose('language', 'en');
  await until(async () => (await texts('.head h1'))[0] === 'Settings', 'back in English');
  await settled(driver);
});

test('the default calendar is chosen by its radio; the local account says it stays here', { timeout: 30000 }, async () => {
  await openSettings();
  assert.equal(await driver.findElement(By.css('.settings [data-calendar="local:personal"] .def')).isSelected(), true);
  await driver.findElement(By.css(`.settings [data-calendar="${work}"] .def`)).click();
  await until(async () => (await ok('accounts')).defaultCalendar === work, 'default stored');
  assert.equal((await stored()).defaultCalendar, work);
  assert.deepEqual(await texts('.settings [data-account="local"] .status'), ['Only on this computer']);
});
