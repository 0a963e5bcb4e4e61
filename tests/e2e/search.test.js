// The sidebar and the search pop-up in the real window: results as you
// type, Enter and a click open the editor on the hit, the trash lists a
// deleted event with its reason and gives it back, and the sidebar, the
// pop-up and the settings page pass axe and are photographed in both themes.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { By, Key } = require('selenium-webdriver');
const { launch, close, until, windowShown, settled } = require('./harness');
const { pageOf } = require('./page');
const FAKE_NOW = '2026-01-07T10:00:00';  // taken once app_info answers

let session;
let driver;
let ok, attr, texts, emit, quiet, axeClean, shot;

function draft(summary, start, end, location = '') {
  return { calendarId: 'local:personal', summary, location, description: '', allDay: false, start, end,
    tzid: null, rrule: null, alarms: [], attendees: [], free: false };
}

async function typeSearch(text) {
  const field = await driver.findElement(By.css('.tbar input[type="search"]'));
  await field.click();
  // typing over the selection replaces what the field held
  await driver.executeScript('arguments[0].select()', field);
  await field.sendKeys(text);
  return field;
}

before(async () => {
  session = await launch({ args: ['zentcal://day/2026-01-05'], env: { ZENTCAL_FAKE_NOW: FAKE_NOW } });
  driver = session.driver;
  ({ ok, attr, texts, emit, quiet, axeClean, shot } = pageOf(driver));
  await windowShown(driver);
  await ok('event_create', { draft: draft('Dentist', '2026-01-07T16:00:00', '2026-01-07T16:30:00', 'Calle Mayor 4') });
  await ok('event_create', { draft: draft('Dental follow-up', '2025-06-03T09:00:00', '2025-06-03T09:30:00') });
  await ok('event_create', { draft: draft('Planning', '2026-01-08T09:00:00', '2026-01-08T10:00:00') });
  // two more calendars for the pictures, one of them hidden
  await ok('add_local_calendar', { name: 'Work' });
  const birthdays = await ok('add_local_calendar', { name: 'Birthdays' });
  await ok('calendar_update', { id: birthdays, patch: { enabled: false } });
  await driver.navigate().refresh();
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
  await emit('settings', { theme: 'light', language: 'en', uiLang: 'en', timeFormat: '24' });
}, { timeout: 60000 });

after(async () => {
  const ended = await close(session);
  assert.equal(ended.quitError, null);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

test('the mini month follows the main view, dots the loaded days and pages on its own', { timeout: 30000 }, async () => {
  await until(async () => (await texts('.mini .title'))[0] === 'January 2026', 'mini month heading');
  await until(async () => (await texts('.mini .day.dot')).length === 2, 'dots on the two loaded days');
  assert.deepEqual(await driver.executeScript(
    "return [...document.querySelectorAll('.mini .day.dot')].map((d) => d.dataset.day)"), ['2026-01-07', '2026-01-08']);
  // paging the mini month alone leaves the main view where it was
  await driver.findElement(By.css('.mini .top .ib:last-of-type')).click();
  await until(async () => (await texts('.mini .title'))[0] === 'February 2026', 'paged');
  assert.equal(await attr('[data-frame]', 'data-from'), '2026-01-05');
  await driver.findElement(By.css('.mini .day[data-day="2026-02-10"]')).click();
  await until(async () => (await attr('[data-frame]', 'data-from')) === '2026-02-09', 'the week of the clicked day');
});

test('the mini month numbers a week as the heading does', { timeout: 30000 }, async () => {
  // Sunday 13 to Saturday 19 December 2026, shown from its Sunday: ISO week 50.
  const settings = { theme: 'light', language: 'en', uiLang: 'en', timeFormat: '24' };
  await emit('settings', { ...settings, weekStart: '0', workWeek: false, showWeekNumbers: true });
  await emit('open-link', { link: 'zentcal://day/2026-12-16', day: '2026-12-16' });
  try {
    await until(async () => (await attr('[data-frame]', 'data-from')) === '2026-12-13', 'the week from Sunday 13 December');
    await until(async () => (await texts('.mini .title'))[0] === 'December 2026', 'the mini month on December');
    assert.deepEqual(await texts('.head .sub'), ['week 50']);
    const row = await driver.executeScript(`const day = document.querySelector('.mini .day[data-day="2026-12-13"]');
      return day.closest('[role="row"]').querySelector('.wk').textContent.trim()`);
    assert.equal(row, '50');
  } finally {
    await emit('settings', settings);
    await emit('open-link', { link: 'zentcal://day/2026-01-07', day: '2026-01-07' });
    await until(async () => (await attr('[data-frame]', 'data-from')) === '2026-01-05', 'back to January');
  }
});

test('typing shows results as you type; one character only the hint', { timeout: 30000 }, async () => {
  await typeSearch('d');
  await until(async () => (await texts('#search-results .note'))[0] === 'Search your events by title, place or notes.', 'hint');
  await typeSearch('Dent');
  const rows = await until(async () => { const r = await texts('#search-results li .sum'); return r.length === 2 && r; },
    'two results');
  // in the answer's order: latest first start first
  assert.deepEqual(rows, ['Dentist', 'Dental follow-up']);
  assert.deepEqual(await texts('#search-results li .when'),
    ['Wed, Jan 7, 2026 · 16:00 · Calle Mayor 4', 'Tue, Jun 3, 2025 · 09:00']);
  await typeSearch('zzzz');
  await until(async () => (await texts('#search-results .note'))[0] === 'No events found.', 'nothing found');
});

test('the sidebar and the search pop-up pass axe and are photographed in both themes', { timeout: 60000 }, async () => {
  for (const theme of ['light', 'dark']) {
    await emit('settings', { theme, language: 'en', uiLang: 'en', timeFormat: '24' });
    await until(async () => (await attr('html', 'data-theme')) === theme, theme);
    await (await typeSearch('x')).sendKeys(Key.ESCAPE);  // Escape empties the field and leaves it
    await quiet();
    await shot(`sidebar-${theme}`);
    await typeSearch('Dent');
    await until(async () => (await texts('#search-results li')).length === 2, 'results');
    await quiet();
    await axeClean(`search pop-up, ${theme}`);
    await shot(`search-${theme}`);
  }
  await emit('settings', { theme: 'light', language: 'en', uiLang: 'en', timeFormat: '24' });
});

test('Enter opens the editor on the first hit, a click on the chosen one', { timeout: 30000 }, async () => {
  const field = await typeSearch('Dentist');
  await until(async () => (await texts('#search-results li')).length === 1, 'one result');
  await field.sendKeys(Key.ENTER);
  await until(async () => (await attr('.win', 'data-editor')) === 'edit', 'editor open after Enter');
  assert.equal(await attr('[data-frame]', 'data-from'), '2026-01-05');
  assert.equal(await driver.executeScript("return document.querySelector('.tbar input').value"), '');
  await driver.navigate().refresh();
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');

  await typeSearch('Dental');
  await until(async () => (await texts('#search-results li')).length === 1, 'one result');
  await driver.findElement(By.css('#search-results li')).click();
  await until(async () => (await attr('.win', 'data-editor')) === 'edit', 'editor open after a click');
  assert.equal(await attr('[data-frame]', 'data-from'), '2025-06-02');
  await driver.navigate().refresh();
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
});

test('the trash lists a deleted event with its reason and restores it', { timeout: 30000 }, async () => {
  const found = await ok('search', { q: 'Planning' });
  await ok('event_delete', { objectId: found[0].objectId, rid: null, scope: 'all' });
  await driver.findElement(By.css('.acts .ib[aria-label="Settings"]')).click();
  await until(async () => (await attr('.settings', 'data-trash-loaded')) === 'true', 'settings open');
  const row = await until(async () => (await texts('[data-trash] .what'))[0], 'trash row');
  assert.equal(row, 'Planning · deleted · now');
  await driver.findElement(By.css('[data-trash] .btn')).click();
  await until(async () => (await texts('.settings [data-trash]')).length === 0, 'trash emptied');
  assert.ok((await texts('.toast .text')).includes('Event restored'));
  assert.equal((await ok('search', { q: 'Planning' })).length, 1);
});

test('the settings page and the sidebar pass axe and are photographed in both themes', { timeout: 60000 }, async () => {
  if ((await attr('.win', 'data-view')) !== 'settings') {
    await driver.findElement(By.css('.acts .ib[aria-label="Settings"]')).click();
  }
  for (const theme of ['light', 'dark']) {
    await emit('settings', { theme, language: 'en', uiLang: 'en', timeFormat: '24' });
    await until(async () => (await attr('html', 'data-theme')) === theme, theme);
    await driver.executeScript("document.querySelector('.settings').scrollTop = 0");
    await quiet();
    await axeClean(`settings page, ${theme}`);
    await shot(`settings-${theme}`);
    await driver.executeScript("const s = document.querySelector('.settings'); s.scrollTop = s.scrollHeight");
    await settled(driver);
    await shot(`settings-end-${theme}`);
  }
});
