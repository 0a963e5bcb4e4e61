// The event editor in the real window: a custom weekly rule, a reminder and
// guests saved and found again, one occurrence and the following ones
// edited (two series afterwards), all day and back, a read-only calendar,
// an unverified proposal on the bus, a keyboard-only event, axe and
// screenshots. The month view shows March 2026.
'use strict';
const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launch, close, until, windowShown, settled } = require('./harness');
const { pageOf } = require('./page');

const SQLITE = process.env.SQLITE3 || 'sqlite3';

// A subscription's calendar, read-only, with one event in it.
const HOLIDAY_ICS = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//e2e//EN', 'BEGIN:VEVENT', 'UID:holiday@e2e',
  'DTSTAMP:20260301T000000Z', 'DTSTART;VALUE=DATE:20260319', 'DTEND;VALUE=DATE:20260320', 'SUMMARY:Holiday',
  'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
const SEED_SQL = [
  "INSERT INTO accounts(id, kind, name) VALUES ('feed', 'ics', 'Holidays feed')",
  "INSERT INTO calendars(id, account_id, remote_id, name, ink, readonly) VALUES ('feed:hol', 'feed', 'hol', 'Holidays', 'verde', 1)",
  `INSERT INTO objects(calendar_id, remote_id, uid, ics, summary, first_start, last_end, recurring)
   VALUES ('feed:hol', 'holiday', 'holiday@e2e', '${HOLIDAY_ICS}', 'Holiday',
   ${Date.parse('2026-03-19T00:00:00Z') / 1000}, ${Date.parse('2026-03-20T00:00:00Z') / 1000}, 0)`,
];

let session;
let driver;
let page;  // the shared page helpers, once the driver exists
let linkDir;

function draft(summary, start, end, extra = {}) {
  return { calendarId: 'local:personal', summary, location: '', description: '', allDay: false, start, end,
    tzid: null, rrule: null, alarms: [], attendees: [], free: false, ...extra };
}

const js = (script, ...args) => driver.executeScript(script, ...args);
const value = (css) => js('return document.querySelector(arguments[0])?.value ?? null;', css);
const itemOn = (day, title) => `.mv .cell[data-day="${day}"] .it[data-title="${title}"]`;
const editorOpen = (mode) => until(async () => (await page.attr('.ed', 'data-mode')) === mode, `editor (${mode})`);
const editorClosed = () => until(async () => (await page.texts('.ed')).length === 0, 'editor closed');

// A select's option chosen as a click on it would: value set, change fired.
async function choose(css, optionValue) {
  await js(`const el = document.querySelector(arguments[0]); el.value = arguments[1];
    el.dispatchEvent(new Event('change', { bubbles: true }));`, css, optionValue);
}

// Types over a field's text: the field takes the focus, its text goes, the
// keys follow. (WebDriver's clear also leaves the field, which commits it.)
async function typeInto(css, text) {
  const field = await driver.findElement(By.css(css));
  await js('arguments[0].focus(); arguments[0].value = "";', field);
  await field.sendKeys(text);
  return field;
}

// The detail of the stored event with that title, as a whole.
async function detailOf(summary) {
  const found = (await page.ok('search', { q: summary })).filter((i) => i.summary === summary);
  assert.ok(found.length > 0, `${summary} stored`);
  return page.ok('detail', { objectId: found[0].objectId, rid: null });  // the whole event, not the occurrence found
}

async function showMarch() {
  await js(`document.querySelector('[role="tab"][data-view="month"]').click()`);
  await page.emit('open-link', { link: 'zentcal://day/2026-03-11', day: '2026-03-11' });
  await until(async () => (await page.attr('.mv', 'data-from')) === '2026-02-23', 'March 2026');
}

// Opens the editor on an occurrence through its popover.
async function editItem(css, mode = 'edit') {
  await until(async () => (await page.texts(css)).length > 0, `${css} shown`);
  await driver.findElement(By.css(css)).click();
  await until(async () => (await page.texts('.pop .acts button')).length > 0, 'popover');
  await js(`[...document.querySelectorAll('.pop .acts button')].at(-1).click()`);
  await editorOpen(mode);
  await settled(driver);
}

async function save() {
  await driver.findElement(By.css('[data-save]')).click();
}

async function pickScope(scope) {
  await until(async () => (await page.texts('[role="radiogroup"] label')).length > 0, 'scope dialog');
  await driver.findElement(By.css(`input[name="scope"][value="${scope}"]`)).click();
  await driver.findElement(By.css('[data-scope-ok]')).click();
}


async function theme(name) {
  await page.emit('settings', { theme: name, language: 'en', uiLang: 'en', weekStart: 1 });
  await until(async () => (await page.attr('html', 'data-theme')) === name, name);
}

before(async () => {
  linkDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-e2e-editor-'));
  session = await launch({ env: { ZENTCAL_FAKE_NOW: '2026-03-11T10:00:00', OSTREL_LINK_DIR: linkDir },
    settings: { theme: 'light' }, sql: SEED_SQL });
  driver = session.driver;
  page = pageOf(driver);
  await windowShown(driver);
  await page.ok('event_create', { draft: draft('Daily sync', '2026-03-16T09:00:00', '2026-03-16T09:30:00',
    { rrule: 'FREQ=DAILY;COUNT=10' }) });
  await page.ok('event_create', { draft: draft('Brunch', '2026-03-15T11:00:00', '2026-03-15T12:30:00') });
  await driver.navigate().refresh();
  await until(async () => (await page.attr('.win', 'data-ready')) === 'true', 'page ready');
  await theme('light');
  await showMarch();
}, { timeout: 90000 });

after(async () => {
  const ended = await close(session);
  fs.rmSync(linkDir, { recursive: true, force: true });
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

// A failed test leaves no editor behind for the next one.
afterEach(async () => {
  for (let i = 0; i < 3 && (await page.texts('.ed')).length > 0; i++) await driver.actions().sendKeys(Key.ESCAPE).perform();
  await editorClosed();
});

test('a custom weekly rule, a reminder and two guests are saved and shown again', { timeout: 60000 }, async () => {
  await driver.findElement(By.css('body')).sendKeys('n');
  await editorOpen('new');
  assert.equal(await js('return document.activeElement?.classList.contains("title")'), true, 'the title has the focus');
  await driver.actions().sendKeys('Team review').perform();
  // The start is the cursor's day, Wednesday 11 March; the time is typed.
  await typeInto('[aria-label="Start time"]', '930');
  // As typed, or already read as a time if the field lost the focus first.
  assert.ok(['930', '09:30 AM'].includes(await value('[aria-label="Start time"]')), 'the keys reach the start field');
  await driver.findElement(By.css('.ed .title')).click();
  // The end moves with the start once the field is left; the page may draw
  // that a frame later than the click returns on a loaded machine.
  await until(async () => (await value('[aria-label="End time"]')) === '10:30 AM', 'the end follows the start');
  await choose('select[aria-label="Repeat"]', 'custom');
  await settled(driver);  // the custom block appears: keys typed before land nowhere
  await typeInto('.custom input.num', '2');
  await settled(driver);
  await driver.findElement(By.css('.custom .dot[data-code="FR"]')).click();
  await driver.findElement(By.xpath("//div[contains(@class,'ends')]//label[normalize-space()='After']")).click();
  await settled(driver);  // the count field takes its place once "After" is chosen
  await typeInto('.ends input.num', '6');
  await until(async () => (await page.texts('[data-rule-text]'))[0] === 'Every 2 weeks · Wednesday and Friday · 6 times',
    'the rule described', 10000, async () => `the rule read ${JSON.stringify((await page.texts('[data-rule-text]'))[0])}, ${
      JSON.stringify(await js(`return {
        interval: document.querySelector('.custom input.num')?.value,
        days: [...document.querySelectorAll('.custom .dot[aria-pressed="true"]')].map((d) => d.dataset.code),
        count: document.querySelector('.ends input.num')?.value,
        countEnabled: document.querySelector('.ends input.num')?.disabled === false,
        focus: document.activeElement?.outerHTML.slice(0, 120) }`))}`);
  await choose('select[aria-label="Reminder"]', '30');
  await typeInto('input[aria-label="Add guests (email)"]', 'ana@example.org, bo@example.org');
  await driver.findElement(By.css('input[aria-label="Add guests (email)"]')).sendKeys(Key.ENTER);
  assert.deepEqual(await page.texts('.chip .name'), ['ana@example.org', 'bo@example.org']);
  await page.quiet();
  await page.shot('editor-custom-light');
  await theme('dark');
  await page.quiet();
  await page.axeClean('editor with a custom rule, dark');
  await page.shot('editor-custom-dark');
  await theme('light');
  await save();
  await editorClosed();

  const stored = await detailOf('Team review');
  assert.equal(stored.draft.rrule, 'FREQ=WEEKLY;INTERVAL=2;BYDAY=WE,FR;COUNT=6');
  assert.deepEqual(stored.draft.alarms, [30]);
  assert.equal(stored.draft.start, '2026-03-11T09:30:00');
  assert.deepEqual(stored.attendees.map((a) => [a.email, a.partstat]),
    [['ana@example.org', 'needs-action'], ['bo@example.org', 'needs-action']]);

  await editItem(itemOn('2026-03-11', 'Team review'));
  assert.equal(await value('.ed .title'), 'Team review');
  assert.equal(await value('select[aria-label="Repeat"]'), 'custom');
  assert.equal((await page.texts('[data-rule-text]'))[0], 'Every 2 weeks · Wednesday and Friday · 6 times');
  assert.equal(await value('.custom input.num'), '2');
  assert.deepEqual(await js(`return [...document.querySelectorAll('.custom .dot[aria-pressed="true"]')].map((d) => d.dataset.code)`),
    ['WE', 'FR']);
  assert.equal(await value('select[aria-label="Reminder"]'), '30');
  assert.deepEqual(await page.texts('.chip .name'), ['ana@example.org', 'bo@example.org']);
  assert.equal(await value('[aria-label="Start time"]'), '09:30 AM');
  await page.quiet();
  await page.axeClean('editor on an existing event, light');
  await page.shot('editor-edit-light');
  await theme('dark');
  await page.quiet();
  await page.shot('editor-edit-dark');
  await theme('light');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await editorClosed();
});

test('one occurrence with "this", later ones with "following": two series', { timeout: 60000 }, async () => {
  await editItem(itemOn('2026-03-17', 'Daily sync'));
  await typeInto('.ed .title', 'Daily sync moved');
  await save();
  await pickScope('this');
  await editorClosed();
  await until(async () => (await page.texts(itemOn('2026-03-17', 'Daily sync moved'))).length === 1, 'the override shown');

  await editItem(itemOn('2026-03-20', 'Daily sync'));
  await typeInto('.ed .title', 'Daily sync later');
  await save();
  await pickScope('following');
  await editorClosed();
  await until(async () => (await page.texts(itemOn('2026-03-21', 'Daily sync later'))).length === 1, 'the split shown');
  assert.equal((await page.texts(itemOn('2026-03-19', 'Daily sync'))).length, 1, 'the earlier ones stay');

  const db = path.join(session.dataDir, 'calendar.db');
  const r = spawnSync(SQLITE, [db, "SELECT summary FROM objects WHERE recurring = 1 AND summary LIKE 'Daily sync%' ORDER BY first_start"],
    { encoding: 'utf8' });
  assert.deepEqual(r.stdout.trim().split('\n'), ['Daily sync', 'Daily sync later']);
});

test('a timed event becomes all-day and timed again', { timeout: 60000 }, async () => {
  await editItem(itemOn('2026-03-15', 'Brunch'));
  const allDay = await driver.findElement(By.xpath("//label[contains(@class,'check')][normalize-space()='All day']/input"));
  await allDay.click();
  assert.deepEqual(await page.texts('.ed [aria-label="Start time"]'), [], 'no times for all-day');
  await save();
  await editorClosed();
  let stored = await detailOf('Brunch');
  assert.deepEqual([stored.draft.allDay, stored.draft.start, stored.draft.end],
    [true, '2026-03-15T00:00:00', '2026-03-15T00:00:00']);

  await editItem(itemOn('2026-03-15', 'Brunch'));
  await driver.findElement(By.xpath("//label[contains(@class,'check')][normalize-space()='All day']/input")).click();
  await typeInto('[aria-label="Start time"]', '11');
  await typeInto('[aria-label="End time"]', '12:30');
  await driver.findElement(By.css('.ed .title')).click();
  await save();
  await editorClosed();
  stored = await detailOf('Brunch');
  assert.deepEqual([stored.draft.allDay, stored.draft.start, stored.draft.end],
    [false, '2026-03-15T11:00:00', '2026-03-15T12:30:00']);
});

test('the date picker by keyboard, and the time list', { timeout: 30000 }, async () => {
  await editItem(itemOn('2026-03-15', 'Brunch'));
  const field = await driver.findElement(By.css('.ed .dp .field'));
  await field.sendKeys(Key.ENTER);
  await until(async () => (await page.texts('.dp .panel .title')).length === 1, 'panel open');
  assert.equal(await js('return document.activeElement?.dataset.day'), '2026-03-15', 'the value has the focus');
  await page.quiet();
  await page.shot('editor-datepicker-light');
  await driver.actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_RIGHT, Key.ENTER).perform();
  await until(async () => (await page.texts('.dp .panel')).length === 0, 'panel closed');
  assert.match(await page.attr('.ed .dp .field', 'aria-label'), /^Start date: Monday, March 23/);
  assert.equal(await value('[aria-label="End time"]'), '12:30 PM');
  await driver.findElement(By.css('[aria-label="Start time"]')).click();
  await until(async () => (await page.texts('[role="listbox"] [aria-selected="true"]')).includes('11:00 AM'), 'time list');
  await theme('dark');
  await page.quiet();
  await page.shot('editor-timelist-dark');
  await theme('light');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await editorClosed();
  assert.equal((await detailOf('Brunch')).draft.start, '2026-03-15T11:00:00', 'closing saved nothing');
});

test('an end before the start is said and keeps the dialog open', { timeout: 30000 }, async () => {
  await editItem(itemOn('2026-03-15', 'Brunch'));
  await typeInto('[aria-label="End time"]', '10');
  await driver.findElement(By.css('.ed .title')).click();
  await until(async () => (await page.texts('.ed .err')).includes('The end is before the start.'), 'error line');
  await save();
  await settled(driver);
  assert.equal(await page.attr('.ed', 'data-mode'), 'edit', 'still open');
  assert.equal((await detailOf('Brunch')).draft.end, '2026-03-15T12:30:00', 'nothing saved');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await editorClosed();
});

test('an event of a read-only calendar opens read-only', { timeout: 30000 }, async () => {
  await editItem(itemOn('2026-03-19', 'Holiday'));
  assert.deepEqual(await page.texts('[data-banner="readonly"]'), ['This calendar is read-only.']);
  assert.equal(await js(`return [...document.querySelectorAll('.ed :is(input, select, textarea), .ed .dp button')]
    .filter((f) => !f.disabled).length`), 0);
  assert.deepEqual(await page.texts('.dialog .actions button'), ['Close']);
  await driver.findElement(By.xpath("//div[contains(@class,'actions')]//button[normalize-space()='Close']")).click();
  await editorClosed();
});

test('a proposal from an unverified sender shows the warning', { timeout: 60000 }, async () => {
  const request = JSON.stringify({ v: 1, id: 'e2e-editor-0001', from: 'mail', action: 'calendar.create',
    payload: { title: 'Proposed lunch', start: '2026-03-12T12:00:00Z', end: '2026-03-12T13:00:00Z',
      attendees: [{ email: 'carla@example.org' }] } });
  await until(async () => {
    const r = spawnSync('gdbus', ['call', '--session', '--dest', 'com.ostrelsystems.Calendar1',
      '--object-path', '/com/ostrelsystems/Link1', '--method', 'com.ostrelsystems.Link1.Handle', request],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: session.busAddress }, encoding: 'utf8' });
    return r.status === 0 && r.stdout;
  }, 'Handle answered');
  await editorOpen('new');
  assert.deepEqual(await page.texts('[data-banner="unverified"]'),
    ['A program that isn’t a Zumbrel app wants to add this event. Check it before saving.']);
  assert.equal(await value('.ed .title'), 'Proposed lunch');
  assert.deepEqual(await page.texts('.chip .name'), ['carla@example.org']);
  await page.quiet();
  await page.axeClean('proposal');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await editorClosed();
  assert.deepEqual((await page.ok('search', { q: 'Proposed lunch' })), [], 'nothing saved without Save');
});

test('keyboard only: N, a title, Tab to Save and Enter; Escape closes', { timeout: 60000 }, async () => {
  await js('document.activeElement?.blur()');
  await driver.actions().sendKeys('n').perform();
  await editorOpen('new');
  await driver.actions().sendKeys('Dropped', Key.ESCAPE).perform();
  await editorClosed();

  await driver.actions().sendKeys('n').perform();
  await editorOpen('new');
  await page.quiet();
  await theme('light');
  await page.shot('editor-new-light');
  await theme('dark');
  await page.quiet();
  await page.axeClean('new event, dark');
  await page.shot('editor-new-dark');
  await theme('light');
  await driver.actions().sendKeys('Typed only').perform();
  for (let i = 0; i < 60 && !(await js('return document.activeElement?.hasAttribute("data-save")')); i++) {
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await js('return !!document.activeElement?.closest(".dialog")'), true, 'Tab stays in the dialog');
  }
  await driver.actions().sendKeys(Key.ENTER).perform();
  await editorClosed();
  assert.equal((await detailOf('Typed only')).draft.start.slice(0, 10), '2026-03-11');
  assert.deepEqual((await page.ok('search', { q: 'Dropped' })), []);
});

test('a guest added or removed moves no field; at the smallest window Save and Cancel stay in view', { timeout: 60000 }, async () => {
  await js('document.activeElement?.blur()');
  await driver.actions().sendKeys('n').perform();
  await editorOpen('new');
  await page.quiet();
  const guests = 'input[aria-label="Add guests (email)"]';
  const tops = () => js(`return [arguments[0], '.ed .title', '.ed input[aria-label="Add a location"]', '.dialog']
    .map((css) => Math.round(document.querySelector(css).getBoundingClientRect().top))`, guests);
  const opened = await tops();
  await typeInto(guests, 'dana@example.org');
  await driver.findElement(By.css(guests)).sendKeys(Key.ENTER);
  await until(async () => (await page.texts('.chip .name')).length === 1, 'the chip');
  await settled(driver);
  assert.deepEqual((await tops()).slice(1), opened.slice(1), 'the dialog grew downwards: nothing above the guests moved');

  // The remove button's tooltip is the page's own, and goes with the chip.
  const remove = await driver.findElement(By.css('.chip .ib'));
  assert.equal(await js('return arguments[0].closest("[title]")?.outerHTML ?? null', remove), null,
    'no toolkit tooltip over the remove button');
  await driver.actions({ async: true }).move({ origin: remove }).perform();
  await until(async () => (await js('return getComputedStyle(document.querySelector(".chip .tip")).opacity')) === '1',
    'the tooltip after a rest of the pointer');
  assert.deepEqual(await page.texts('.chip .tip'), ['Remove dana@example.org']);
  await page.shot('editor-chip-tip-light');
  await driver.actions({ async: true }).press().release().perform();  // a click where the pointer rests
  await until(async () => (await page.texts('.chip')).length === 0, 'the chip removed');
  assert.equal(await js('return document.querySelectorAll(".tip").length'), 0, 'no tooltip left');
  assert.equal(await js('return document.activeElement?.getAttribute("aria-label")'), 'Add guests (email)',
    'the focus stays in the dialog, on the entry');
  assert.deepEqual((await tops()).slice(1), opened.slice(1), 'nothing moved back either');

  // The tallest form (a custom rule) at the smallest window: the body
  // scrolls, the footer stays on screen.
  await choose('select[aria-label="Repeat"]', 'custom');
  await settled(driver);
  const rect = await driver.manage().window().getRect();
  await driver.manage().window().setRect({ width: 820, height: 540 });
  try {
    await until(async () => (await js('return window.innerHeight')) <= 540, 'the smallest window');
    await page.quiet();
    const footer = () => js(`return [...document.querySelectorAll('.dialog .actions button')].map((b) => {
      const r = b.getBoundingClientRect(); return [b.textContent.trim(), r.top >= 0 && r.bottom <= window.innerHeight]; })`);
    assert.deepEqual(await footer(), [['Cancel', true], ['Save', true]]);
    assert.equal(await js(`const b = document.querySelector('.dialog .body'); return b.scrollHeight > b.clientHeight`), true,
      'the form scrolls');
    await page.inBothThemes('editor-smallest');
    await js(`document.querySelector('.dialog .body').scrollTop = 1e6`);
    await settled(driver);
    assert.deepEqual(await footer(), [['Cancel', true], ['Save', true]], 'scrolled to its end');
  } finally {
    await driver.manage().window().setRect({ width: rect.width, height: rect.height });
  }
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await editorClosed();
});

test('opening the editor on an existing event: detail and first paint', { timeout: 30000 }, async () => {
  const samples = [];
  for (let i = 0; i < 5; i++) {
    await until(async () => (await page.texts(itemOn('2026-03-15', 'Brunch'))).length > 0, 'Brunch shown');
    await driver.findElement(By.css(itemOn('2026-03-15', 'Brunch'))).click();
    await until(async () => (await page.texts('.pop .acts button')).length > 0, 'popover');
    samples.push(await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const t0 = performance.now();
      new MutationObserver((_, o) => { if (document.querySelector('.ed')) { o.disconnect();
        requestAnimationFrame(() => done(performance.now() - t0)); } }).observe(document.body, { childList: true, subtree: true });
      [...document.querySelectorAll('.pop .acts button')].at(-1).click();`));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await editorClosed();
  }
  samples.sort((a, b) => a - b);
  console.log(`editor open on an existing event (detail + first paint): median ${samples[2].toFixed(1)} ms, ` +
    `samples ${samples.map((s) => s.toFixed(1)).join(', ')}`);
});
