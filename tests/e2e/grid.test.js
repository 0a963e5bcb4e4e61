// The day and week time grid in the real window, driven by real pointer
// input (WebDriver actions: press, move, release). The store is seeded
// through the engine's commands; the page clock is fixed at Wednesday
// 11 March 2026, 10:00, and the grid is positioned on that week.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const AxeBuilder = require('@axe-core/webdriverjs');
const { launch, close, until, windowShown, settled } = require('./harness');
const seed = require('./seed');
const { draft } = seed;

const SHOTS = path.resolve(__dirname, '../../build/e2e-shots');
const WEEK = ['2026-03-09', '2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13'];
const LIGHT = { theme: 'light', language: 'en', uiLang: 'en', weekStart: 0, timeFormat: '24' };

// An occurrence of a series a Microsoft calendar keeps as separate
// occurrences, as a synchronisation leaves it: the series cannot be split.
const GRAPH_ICS = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//e2e//EN', 'BEGIN:VEVENT', 'UID:team-sync@e2e',
  'DTSTAMP:20260301T000000Z', 'DTSTART:20260312T150000Z', 'DTEND:20260312T160000Z', 'SUMMARY:Team sync',
  'X-ZUMBREL-GRAPH-SERIES:AAMkSeries', 'END:VEVENT', 'END:VCALENDAR', '',
].join('\r\n');
const SEED_SQL = [`INSERT INTO objects(calendar_id, remote_id, uid, ics, summary, first_start, last_end, recurring)
  VALUES ('local:personal', 'team-sync', 'team-sync@e2e', '${GRAPH_ICS}', 'Team sync',
  ${Date.parse('2026-03-12T15:00:00Z') / 1000}, ${Date.parse('2026-03-12T16:00:00Z') / 1000}, 0)`];

let session;
let driver;

const ok = (cmd, args) => seed.ok(driver, cmd, args);

const emit = async (name, payload) => assert.equal((await ok('e2e_emit_from_worker', { name, payload })).emitted, true);
const js = (script, ...args) => driver.executeScript(script, ...args);
const attr = (css, name) => js(`const el = document.querySelector(arguments[0]);
  return el ? el.getAttribute(arguments[1]) : null;`, css, name);
const texts = (css) => js('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim());', css);
const event = (title, start) => `.tg .ev[data-title="${title}"]${start ? `[data-start="${start}"]` : ''}`;

// The stored occurrences titled so in the seeded week, as [start, end]
// local wall-clock texts of the page.
async function stored(title) {
  const list = await ok('instances', { from: '2026-03-08T00:00:00.000Z', to: '2026-03-15T00:00:00.000Z' });
  return list.filter((i) => i.summary === title).map((i) => [i.start, i.end]);
}

// Viewport point of a minute of the day in a shown column (0 = first).
async function gridPoint(column, minute) {
  return js(`const g = document.querySelector('.tg .grid').getBoundingClientRect();
    const n = document.querySelectorAll('.tg .col').length;
    const h = Number(document.querySelector('.tg').dataset.hourHeight);
    return { x: Math.round(g.left + (arguments[0] + 0.5) * g.width / n), y: Math.round(g.top + arguments[1] / 60 * h),
      column: g.width / n, hour: h };`, column, minute);
}

async function center(css, dy = 0) {
  return js(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + Math.min(10, r.height / 2) + arguments[1]) };`, css, dy);
}

// Press at `from`, move in a few steps by (dx, dy), release.
async function drag(from, dx, dy) {
  let actions = driver.actions({ async: true }).move({ x: from.x, y: from.y }).press();
  for (const f of [0.25, 0.5, 0.75, 1]) {
    actions = actions.move({ x: Math.round(from.x + dx * f), y: Math.round(from.y + dy * f) });
  }
  await actions.release().perform();
}

// The newest "Event moved" toast's Undo (an older one may still be shown).
async function undoToast() {
  return until(async () => (await driver.findElements(By.xpath(
    "//div[contains(@class,'toast')][.//span[text()='Event moved']]//button[text()='Undo']"))).at(-1), 'Undo toast');
}

async function finishAnimations() {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    Promise.all(document.getAnimations().map((a) => a.finished)).then(() => done(), () => done());`);
  await settled(driver);
}

// The grid alone: no toast left from an earlier test, no focus ring.
async function shot(name) {
  await js(`document.querySelectorAll('.toast .x').forEach((b) => b.click()); document.activeElement?.blur?.()`);
  await until(async () => (await texts('.toast')).length === 0, 'toasts closed');
  await finishAnimations();
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

async function showView(view, from) {
  await js(`document.querySelector('[role="tab"][data-view="${view}"]').click()`);
  await until(async () => (await attr('.tg', 'data-frame')) === view && (await attr('.tg', 'data-from')) === from, view);
  await until(async () => (await attr('.tg', 'data-hour-height')) !== null, 'the pane measured');
  await settled(driver);
}

before(async () => {
  session = await launch({ env: { ZENTCAL_FAKE_NOW: '2026-03-11T10:00:00' }, settings: LIGHT, sql: SEED_SQL });
  driver = session.driver;
  await windowShown(driver);
  // Two more calendars, so the shots show events in three inks.
  const team = await ok('add_local_calendar', { name: 'Team' });
  const home = await ok('add_local_calendar', { name: 'Home' });
  await ok('calendar_update', { id: team, patch: { ink: 'azul' } });
  await ok('calendar_update', { id: home, patch: { ink: 'naranja' } });
  await ok('event_create', { draft: draft('Standup', '2026-03-09T09:00:00', '2026-03-09T09:15:00',
    { rrule: 'FREQ=DAILY;COUNT=5' }) });
  await ok('event_create', { draft: draft('Offsite', '2026-03-09T00:00:00', '2026-03-10T00:00:00', { allDay: true }) });
  await ok('event_create', { draft: draft('Design review', '2026-03-10T10:00:00', '2026-03-10T11:00:00',
    { location: 'Room 4' }) });
  await ok('event_create', { draft: draft('Planning', '2026-03-11T11:00:00', '2026-03-11T13:00:00',
    { location: 'Main hall', calendarId: team }) });
  await ok('event_create', { draft: draft('Budget', '2026-03-11T11:00:00', '2026-03-11T12:00:00') });
  await ok('event_create', { draft: draft('Hiring sync', '2026-03-11T11:30:00', '2026-03-11T12:30:00', { calendarId: team }) });
  await ok('event_create', { draft: draft('Lunch', '2026-03-12T12:30:00', '2026-03-12T13:30:00', { free: true, calendarId: home }) });
  await ok('event_create', { draft: draft('Retro', '2026-03-13T14:00:00', '2026-03-13T15:00:00', { calendarId: team, location: 'Room 2' }) });
  await ok('event_create', { draft: draft('Late show', '2026-03-13T22:00:00', '2026-03-14T01:00:00', { calendarId: home }) });
  await driver.navigate().refresh();
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
  await emit('settings', LIGHT);
  // Builds without app_info have no fake clock: the link positions the page.
  await emit('open-link', { link: 'zentcal://day/2026-03-11', day: '2026-03-11' });
  await until(async () => (await attr('.tg', 'data-from')) === '2026-03-09', 'the week of 11 March');
  await until(async () => (await texts('.tg .ev')).length >= 8, 'events drawn');
  await until(async () => (await attr('.tg', 'data-hour-height')) !== null, 'the pane measured');
  await settled(driver);
}, { timeout: 90000 });

after(async () => {
  const ended = await close(session);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

test('the work week is Monday to Friday unless workWeek is false', { timeout: 30000 }, async () => {
  assert.deepEqual(await js(`return [...document.querySelectorAll('.tg .dh')].map((d) => d.dataset.day)`), WEEK,
    'workWeek absent, the week set to start on Sunday');
  await emit('settings', { ...LIGHT, workWeek: false });
  await until(async () => (await attr('.tg', 'data-from')) === '2026-03-08', 'seven days from Sunday');
  assert.equal((await texts('.tg .dh')).length, 7);
  await emit('settings', LIGHT);
  await until(async () => (await attr('.tg', 'data-from')) === '2026-03-09', 'the work week again');
});

test('overlapping events share their hours in columns; the grid opens at the working day', { timeout: 30000 }, async () => {
  const boxes = await js(`return ['Planning', 'Budget', 'Hiring sync', 'Retro'].map((t) =>
    document.querySelector('.tg .ev[data-title="' + t + '"]').getBoundingClientRect().toJSON())`);
  const [planning, budget, hiring, retro] = boxes;
  assert.ok(planning.right <= budget.left + 1 && budget.right <= hiring.left + 1, JSON.stringify(boxes));
  assert.ok(Math.abs(planning.width - hiring.width) < 1, 'three equal columns');
  assert.ok(retro.width > 2.5 * planning.width, 'a lone event takes the whole column');
  const pane = await js(`const p = document.querySelector('.tg .pane');
    return { top: p.scrollTop, hour: Number(document.querySelector('.tg').dataset.hourHeight) }`);
  assert.equal(pane.top, 8 * pane.hour - 8, '8:00 with 8 px of the hour before');
  assert.deepEqual(await texts('.tg .allday .ev'), ['Offsite']);
});

test('dragging an event one hour down and one day right moves it; Undo restores', { timeout: 45000 }, async () => {
  const before = await stored('Design review');
  const from = await center(event('Design review'));
  const g = await gridPoint(0, 0);
  await drag(from, g.column, g.hour);
  await until(async () => (await stored('Design review'))[0]?.[0] !== before[0][0], 'moved in the store');
  const [[start, end]] = await stored('Design review');
  const shift = 25 * 3600000;  // a day and an hour: no clock change in this week
  assert.deepEqual([Date.parse(start) - Date.parse(before[0][0]), Date.parse(end) - Date.parse(before[0][1])], [shift, shift]);
  assert.equal(await attr(event('Design review'), 'data-start'), (await stored('Design review'))[0][0]);
  assert.equal((await texts('.pop')).length, 0, 'a drag opens no popover');
  await (await undoToast()).click();
  await until(async () => JSON.stringify(await stored('Design review')) === JSON.stringify(before), 'back in place');
});

test('dragging the bottom edge changes the end only', { timeout: 45000 }, async () => {
  const before = await stored('Retro');
  const edge = await js(`const r = document.querySelector('.tg .ev[data-title="Retro"] .rz').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`);
  const g = await gridPoint(0, 0);
  await drag(edge, 0, g.hour / 2);
  await until(async () => (await stored('Retro'))[0][1] !== before[0][1], 'resized in the store');
  const [[start, end]] = await stored('Retro');
  assert.equal(start, before[0][0]);
  assert.equal(Date.parse(end) - Date.parse(before[0][1]), 30 * 60000, 'half an hour longer');
});

test('the pane draws the hours in view, more as it scrolls; Tab reaches blocks not drawn yet', { timeout: 45000 }, async () => {
  const drawn = (title) => js(`return document.querySelectorAll('.tg .ev[data-title="' + arguments[0] + '"]').length`, title);
  const scrollTo = (hour) => js(`const p = document.querySelector('.tg .pane');
    p.scrollTop = arguments[0] * Number(document.querySelector('.tg').dataset.hourHeight) - 8`, hour);
  await scrollTo(8);
  await settled(driver);
  // Friday 22:00 is far below the working day in view.
  assert.equal(await drawn('Late show'), 0, 'not drawn while out of view');
  assert.equal(await drawn('Retro'), 1);
  // From the last block drawn on Friday, Tab goes on to the next one of
  // that column, drawn for it and scrolled into view.
  await js(`document.querySelector(arguments[0]).focus()`, event('Retro'));
  await driver.actions().sendKeys('\uE004').perform();
  await until(async () => (await js('return document.activeElement?.dataset.title')) === 'Late show', 'Tab to Late show');
  const seen = await js(`const p = document.querySelector('.tg .pane').getBoundingClientRect();
    const r = document.activeElement.getBoundingClientRect();
    return r.top >= p.top && r.top < p.bottom`);
  assert.equal(seen, true, 'scrolled into view');
  assert.equal((await js(`return document.querySelectorAll('.tg .ev[data-title="Late show"] .rz').length`)), 0,
    'a segment that goes on past midnight has no handle');
  await driver.actions().keyDown('\uE008').sendKeys('\uE004').keyUp('\uE008').perform();
  await until(async () => (await js('return document.activeElement?.dataset.title')) === 'Retro', 'Shift+Tab back');
  // Scrolled back up, the evening is let go; scrolled down, drawn again.
  await scrollTo(8);
  await until(async () => (await drawn('Late show')) === 0, 'the evening let go');
  await scrollTo(14);
  await until(async () => (await drawn('Late show')) === 1, 'drawn as the pane scrolls');
  await js('document.activeElement?.blur?.()');
  await scrollTo(8);
  await settled(driver);
});

test('an occurrence of a series asks the scope; "this" moves only it', { timeout: 45000 }, async () => {
  const before = await stored('Standup');
  const wednesday = before[2][0];
  const g = await gridPoint(0, 0);
  await drag(await center(event('Standup', wednesday), -4), 0, g.hour);
  await until(async () => (await texts('[data-scope-ok]')).length === 1, 'scope dialog');
  assert.equal((await texts('[role="dialog"] h2'))[0], 'Change recurring event');
  assert.deepEqual(await texts('[role="radiogroup"] label'), ['This event', 'This and following events', 'All events']);
  // Cancelling saves nothing.
  await driver.findElement(By.xpath("//div[@role='dialog']//button[text()='Cancel']")).click();
  await until(async () => (await texts('[role="radiogroup"]')).length === 0, 'dialog closed');
  assert.deepEqual(await stored('Standup'), before);

  await drag(await center(event('Standup', wednesday), -4), 0, g.hour);
  await until(async () => (await texts('[data-scope-ok]')).length === 1, 'scope dialog again');
  assert.equal(await js(`return document.querySelector('input[name="scope"]:checked').value`), 'this');
  await driver.findElement(By.css('[data-scope-ok]')).click();
  await until(async () => (await stored('Standup'))[2][0] !== wednesday, 'the occurrence moved');
  const after = await stored('Standup');
  assert.equal(Date.parse(after[2][0]) - Date.parse(wednesday), 3600000);
  assert.deepEqual([...after.slice(0, 2), ...after.slice(3)], [...before.slice(0, 2), ...before.slice(3)], 'the others stay');
  await (await undoToast()).click();
  await until(async () => JSON.stringify(await stored('Standup')) === JSON.stringify(before), 'the series as it was');
});

test('a series its calendar cannot split offers no "following"', { timeout: 30000 }, async () => {
  const g = await gridPoint(0, 0);
  await drag(await center(event('Team sync')), 0, g.hour);
  await until(async () => (await texts('[data-scope-ok]')).length === 1, 'scope dialog');
  assert.deepEqual(await texts('[role="radiogroup"] label'), ['This event', 'All events']);
  await driver.findElement(By.xpath("//div[@role='dialog']//button[text()='Cancel']")).click();
  await until(async () => (await texts('[role="radiogroup"]')).length === 0, 'dialog closed');
});

test('a press without movement, or Enter on a focused event, opens the popover', { timeout: 30000 }, async () => {
  const at = await center(event('Budget'));
  // Away and back: nothing saved, no popover.
  const before = await stored('Budget');
  const g = await gridPoint(0, 0);
  await driver.actions({ async: true }).move(at).press().move({ x: Math.round(at.x + g.column), y: at.y + 40 })
    .move(at).release().perform();
  await settled(driver);
  assert.equal((await texts('.pop')).length, 0);
  assert.deepEqual(await stored('Budget'), before);
  await driver.actions({ async: true }).move(at).press().release().perform();
  await until(async () => (await texts('.pop h2')).includes('Budget'), 'popover');
  await driver.actions().sendKeys('\uE00C').perform();
  await until(async () => (await texts('.pop')).length === 0, 'popover closed');
  await js(`document.querySelector(arguments[0]).focus()`, event('Retro'));
  await driver.actions().sendKeys('\uE007').perform();
  await until(async () => (await texts('.pop h2')).includes('Retro'), 'popover from the keyboard');
  await driver.actions().sendKeys('\uE00C').perform();
  await until(async () => (await texts('.pop')).length === 0, 'popover closed again');
});

test('screens of the week and the day, light and dark', { timeout: 60000 }, async () => {
  // A drag held half-way shows its preview with the times it would take.
  const g = await gridPoint(0, 0);
  const from = await center(event('Lunch'));
  await driver.actions({ async: true }).move(from).press().move({ x: from.x + 4, y: from.y + 10 })
    .move({ x: Math.round(from.x + g.column), y: Math.round(from.y + g.hour * 1.5) }).perform();
  await until(async () => (await texts('.tg .ghost')).length === 1, 'drag preview');
  assert.deepEqual(await texts('.tg .ghost'), ['14:00 – 15:00']);
  await shot('grid-week-drag-light');
  await driver.actions({ async: true }).move(from).release().perform();
  await until(async () => (await texts('.tg .ghost')).length === 0, 'preview gone');
  await shot('grid-week-light');
  const results = await new AxeBuilder(driver).include('.tg').setLegacyMode(true).analyze();
  const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), []);
  await emit('settings', { ...LIGHT, theme: 'dark' });
  await until(async () => (await attr('html', 'data-theme')) === 'dark', 'dark');
  await shot('grid-week-dark');
  await showView('day', '2026-03-11');
  await shot('grid-day-dark');
  await emit('settings', LIGHT);
  await until(async () => (await attr('html', 'data-theme')) === 'light', 'light');
  await shot('grid-day-light');
  await showView('week', '2026-03-09');
});

test('resizing the window keeps the hour at the top; a day header opens its day', { timeout: 45000 }, async () => {
  const hourAtTop = () => js(`const p = document.querySelector('.tg .pane');
    return (p.scrollTop + 8) / Number(document.querySelector('.tg').dataset.hourHeight)`);
  await js(`const p = document.querySelector('.tg .pane');
    p.scrollTop = 11 * Number(document.querySelector('.tg').dataset.hourHeight) - 8`);
  // A press in the hours column marks the pane as scrolled by the user.
  const gutter = await js(`const r = document.querySelector('.tg .hours').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`);
  await driver.actions({ async: true }).move({ x: gutter.x, y: 400 }).press().release().perform();
  const hour = await attr('.tg', 'data-hour-height');
  const rect = await driver.manage().window().getRect();
  await driver.manage().window().setRect({ width: rect.width, height: rect.height - 240 });
  try {
    await until(async () => (await attr('.tg', 'data-hour-height')) !== hour, 'the hour height follows the pane');
    await settled(driver);
    assert.ok(Math.abs((await hourAtTop()) - 11) < 0.05, `11:00 stays at the top, not ${await hourAtTop()}`);
  } finally {
    await driver.manage().window().setRect({ width: rect.width, height: rect.height });
  }
  await js(`document.querySelector('.tg .dh[data-day="2026-03-12"]').click()`);
  await until(async () => (await attr('.tg', 'data-frame')) === 'day' && (await attr('.tg', 'data-from')) === '2026-03-12', 'Thursday');
  await showView('week', '2026-03-09');
});

test('dragging over empty space creates an event through the editor', { timeout: 30000 }, async () => {
  const from = await gridPoint(3, 14 * 60 + 40);  // Thursday 14:40
  await drag(from, 0, Math.round(from.hour * 72 / 60));  // to 15:52
  await until(async () => (await texts('.ed')).length === 1, 'editor open');
  const value = (css) => js('return document.querySelector(arguments[0]).value', css);
  assert.deepEqual([await value('.ed [aria-label="Start time"]'), await value('.ed [aria-label="End time"]')], ['14:30', '15:45']);
  assert.deepEqual(await stored('Interview'), [], 'nothing saved before the editor saves');
  const title = await driver.findElement(By.css('.ed .title'));
  await title.sendKeys('Interview');
  await driver.findElement(By.css('[data-save]')).click();
  await until(async () => (await stored('Interview')).length === 1, 'saved');
  const [[start, end]] = await stored('Interview');
  assert.deepEqual([Date.parse(start), Date.parse(end)],
    [Date.parse(new Date('2026-03-12T14:30:00').toISOString()), Date.parse(new Date('2026-03-12T15:45:00').toISOString())]);
  await until(async () => (await texts(`.tg .col[data-day="2026-03-12"] .ev[data-title="Interview"]`)).length === 1, 'drawn on Thursday');
});

test('a click on empty space offers the hour from its half-hour slot', { timeout: 30000 }, async () => {
  const at = await gridPoint(4, 16 * 60 + 10);  // Friday 16:10, in view below 11:00 at the top
  await driver.actions({ async: true }).move(at).click().perform();
  await until(async () => (await texts('.ed')).length === 1, 'editor open');
  const value = (css) => js('return document.querySelector(arguments[0]).value', css);
  assert.deepEqual([await value('.ed [aria-label="Start time"]'), await value('.ed [aria-label="End time"]')], ['16:00', '17:00']);
  await driver.actions().sendKeys('\uE00C').perform();
  await until(async () => (await texts('.ed')).length === 0, 'editor closed');
});
