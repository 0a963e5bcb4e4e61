// The month and agenda views and the event popover in the real window: a
// store seeded through the engine's commands (and one invitation written
// as a stored object, as a synchronisation would leave it), the page clock
// fixed at Wednesday 11 March 2026.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const AxeBuilder = require('@axe-core/webdriverjs');
const { launch, close, invoke, until, pageState, windowShown, settled } = require('./harness');

const SHOTS = path.resolve(__dirname, '../../build/e2e-shots');
const ME = 'me@example.org';

// An event organised by someone else that lists the user as a guest who
// has not answered: what a synchronised calendar holds for an invitation.
const INVITE_ICS = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//e2e//EN', 'BEGIN:VEVENT', 'UID:design-review@e2e',
  'DTSTAMP:20260301T000000Z', 'DTSTART:20260312T140000Z', 'DTEND:20260312T150000Z', 'SUMMARY:Design review',
  'ORGANIZER;CN=Boss:mailto:boss@example.org',
  `ATTENDEE;CN=Me;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:${ME}`,
  'ATTENDEE;CN=Ana;PARTSTAT=ACCEPTED:mailto:ana@example.org', 'END:VEVENT', 'END:VCALENDAR', '',
].join('\r\n');
const SEED_SQL = [
  `INSERT OR REPLACE INTO settings(key, value) VALUES ('identities', '${ME}')`,
  `INSERT INTO objects(calendar_id, remote_id, uid, ics, summary, first_start, last_end, recurring)
   VALUES ('local:personal', 'design-review', 'design-review@e2e', '${INVITE_ICS}', 'Design review',
   ${Date.parse('2026-03-12T14:00:00Z') / 1000}, ${Date.parse('2026-03-12T15:00:00Z') / 1000}, 0)`,
];

let session;
let driver;
const missing = new Set();  // commands this build does not have yet

async function ok(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

function draft(summary, start, end, extra = {}) {
  return { calendarId: 'local:personal', summary, location: '', description: '', allDay: false, start, end,
    tzid: null, rrule: null, alarms: [], attendees: [], free: false, ...extra };
}

async function emit(name, payload) {
  assert.equal((await ok('e2e_emit_from_worker', { name, payload })).emitted, true);
}

// Whether the build has a command: a missing one answers "Command … not found".
async function has(cmd) {
  const answer = await invoke(driver, cmd, {});
  const absent = !answer.ok && /not found/.test(JSON.stringify(answer));
  if (absent) missing.add(cmd);
  return !absent;
}

const js = (script, ...args) => driver.executeScript(script, ...args);
const attr = (css, name) => js(`const el = document.querySelector(arguments[0]);
  return el ? el.getAttribute(arguments[1]) : null;`, css, name);
const texts = (css) => js('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim());', css);
// The titles shown in each month cell, by day.
// (Pairs, not an object: the driver does not keep an object's key order.)
const grid = async () => Object.fromEntries(await js(`return [...document.querySelectorAll('.mv .cell')].map((c) =>
  [c.dataset.day, [...c.querySelectorAll('.it .ti')].map((t) => t.textContent)])`));
const rect = (css) => js('const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r && r.toJSON();', css);
const itemOn = (day, title) => `.mv .cell[data-day="${day}"] .it[data-title="${title}"]`;

async function openPopover(css) {
  await driver.findElement(By.css(css)).click();
  await until(async () => (await texts('.pop h2')).length === 1, 'popover open');
  await settled(driver);
}

async function popoverClosed() {
  await until(async () => (await texts('.pop')).length === 0, 'popover closed');
}

async function finishAnimations() {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    Promise.all(document.getAnimations().map((a) => a.finished)).then(() => done(), () => done());`);
  await settled(driver);
}

async function theme(name) {
  await emit('settings', { theme: name, language: 'en', uiLang: 'en', weekStart: 1 });
  await until(async () => (await attr('html', 'data-theme')) === name, name);
  await finishAnimations();
}

async function noSeriousAxe(what) {
  const results = await new AxeBuilder(driver).setLegacyMode(true).analyze();
  assert.ok(results.passes.length > 0, 'axe ran its rules');
  const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [], what);
}

async function shot(name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await js(`document.querySelectorAll('.toast .x').forEach((b) => b.click())`);
  await settled(driver);
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

async function showMonth() {
  await js(`document.querySelector('[role="tab"][data-view="month"]').click()`);
  await until(async () => (await attr('[data-frame]', 'data-frame')) === 'month', 'month view');
}

before(async () => {
  session = await launch({ env: { ZENTCAL_FAKE_NOW: '2026-03-11T10:00:00' }, settings: { theme: 'light' }, sql: SEED_SQL });
  driver = session.driver;
  await windowShown(driver);
  await ok('event_create', { draft: draft('Standup', '2026-03-09T09:00:00', '2026-03-09T09:15:00',
    { rrule: 'FREQ=DAILY;COUNT=5' }) });
  await ok('event_create', { draft: draft('Offsite', '2026-03-02T00:00:00', '2026-03-03T00:00:00', { allDay: true }) });
  await ok('event_create', { draft: draft('Late show', '2026-03-13T22:00:00', '2026-03-14T01:00:00',
    { location: 'Teatro <b>Real</b>' }) });
  await ok('event_create', { draft: draft('Brunch', '2026-03-15T11:00:00', '2026-03-15T12:30:00') });
  await ok('event_create', { draft: draft('Quarter close', '2026-03-31T16:00:00', '2026-03-31T17:00:00') });
  await ok('event_create', { draft: draft('Spring', '2026-04-08T10:00:00', '2026-04-08T11:00:00') });
  for (let i = 0; i < 9; i++) {
    const h = String(8 + i).padStart(2, '0');
    await ok('event_create', { draft: draft(`Busy ${i + 1}`, `2026-03-18T${h}:00:00`, `2026-03-18T${h}:30:00`) });
  }
  await driver.navigate().refresh();
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
  await emit('settings', { theme: 'light', language: 'en', uiLang: 'en', weekStart: 1 });
  await showMonth();
  // Builds without app_info have no fake clock: the link positions the page.
  await emit('open-link', { link: 'zentcal://day/2026-03-11', day: '2026-03-11' });
  await until(async () => (await attr('.mv', 'data-from')) === '2026-02-23', 'March 2026');
}, { timeout: 90000 });

after(async () => {
  const ended = await close(session);
  if (missing.size > 0) console.log(`not run, commands missing from this build: ${[...missing].join(', ')}`);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

test('the month grid shows each event on its days, for both week starts', { timeout: 30000 }, async () => {
  // The Sunday grid runs to 11 April: its last week is loaded anew.
  for (const [weekStart, first, head, spring] of [[1, '2026-02-23', 'Mon', []], [0, '2026-03-01', 'Sun', ['2026-04-08']]]) {
    await emit('settings', { theme: 'light', language: 'en', uiLang: 'en', weekStart });
    await until(async () => (await attr('.mv', 'data-from')) === first, `grid from ${first}`);
    await until(async () => Boolean((await grid())['2026-04-08']?.includes('Spring')) === (spring.length > 0), 'its last week');
    const days = await grid();
    const keys = Object.keys(days);
    assert.equal(keys.length, 42);
    assert.equal(keys[0], first);
    assert.equal((await texts('.mv .hd div'))[0], head);
    const where = (title) => keys.filter((k) => days[k].includes(title));
    assert.deepEqual(where('Offsite'), ['2026-03-02', '2026-03-03'], 'the all-day end is exclusive');
    assert.deepEqual(where('Late show'), ['2026-03-13', '2026-03-14'], 'across midnight');
    assert.deepEqual(where('Standup'), ['2026-03-09', '2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13']);
    assert.deepEqual(where('Quarter close'), ['2026-03-31']);
    assert.deepEqual(where('Spring'), spring);
    assert.deepEqual(days['2026-03-13'], ['Standup', 'Late show'], 'by start within a day');
  }
  const info = await invoke(driver, 'app_info');
  if (info.ok && info.value.fakeNow) assert.deepEqual(await texts('.mv .num.today'), ['11']);
  assert.equal(await attr('.mv .cell[data-day="2026-03-01"] .num', 'aria-label'), 'Sunday, March 1, 2026');
  await emit('settings', { theme: 'light', language: 'en', uiLang: 'en', weekStart: 1 });
  await until(async () => (await attr('.mv', 'data-from')) === '2026-02-23', 'Monday start again');
});

test('a full day shows what fits and counts the rest', { timeout: 30000 }, async () => {
  const cell = '.mv .cell[data-day="2026-03-18"]';
  // The month was drawn again for the settings above: what fits is measured
  // once it stands, and no notice may lie over the cell's button.
  await js(`document.querySelectorAll('.toast .x').forEach((b) => b.click())`);
  await finishAnimations();
  const shown = await texts(`${cell} .it .ti`);
  const more = await texts(`${cell} .more`);
  assert.equal(more.length, 1, 'nine items do not fit a cell of this window');
  assert.equal(shown.length + Number(/\+(\d+) more/.exec(more[0])[1]), 9);
  assert.deepEqual(shown, Array.from({ length: shown.length }, (_, i) => `Busy ${i + 1}`));
  const box = await rect(cell);
  const button = await rect(`${cell} .more`);
  assert.ok(button.bottom <= box.bottom, 'the button lies inside its cell');
  // What the press and the click reached, for a failure's message.
  await js(`window.__hits = [];
    for (const type of ['pointerdown', 'click']) addEventListener(type, (e) => window.__hits.push(
      \`\${type} \${e.target.tagName}.\${e.target.className} at \${e.clientX},\${e.clientY}\`), true);`);
  await driver.findElement(By.css(`${cell} .more`)).click();
  await until(async () => (await attr('.win', 'data-view')) === 'day', 'the day view', 10000,
    async () => `${await pageState(driver)}; the button was at ${JSON.stringify(button)}; hits ${JSON.stringify(await js('return window.__hits'))}`);
  await showMonth();
});

test('the popover opens beside the event and stays inside the window', { timeout: 30000 }, async () => {
  const [w, h] = await js('return [innerWidth, innerHeight]');
  // Beside a Wednesday event: to its right.
  const wed = await rect(itemOn('2026-03-11', 'Standup'));
  await openPopover(itemOn('2026-03-11', 'Standup'));
  let pop = await rect('.pop');
  assert.equal(Math.round(pop.left), Math.round(wed.right + 10));
  assert.equal(await attr('.pop', 'aria-label'), 'Standup');
  await finishAnimations();
  await js(`document.querySelector('.pop').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`);
  await popoverClosed();

  // Sunday is the right-hand column: the popover opens to the left.
  const sun = await rect(itemOn('2026-03-15', 'Brunch'));
  await openPopover(itemOn('2026-03-15', 'Brunch'));
  await finishAnimations();
  pop = await rect('.pop');
  assert.ok(pop.right <= sun.left - 9 && pop.right <= w - 12, JSON.stringify({ pop, sun, w }));
  // A click outside it closes it.
  await driver.actions().move({ x: 20, y: h - 20 }).click().perform();
  await popoverClosed();

  // The last row: the panel's bottom stays inside the window.
  await openPopover(itemOn('2026-03-31', 'Quarter close'));
  await finishAnimations();
  pop = await rect('.pop');
  assert.ok(pop.top >= 60 && pop.bottom <= h - 12 + 1, JSON.stringify({ pop, h }));
  await driver.findElement(By.css('.pop [aria-label="Close"]')).click();
  await popoverClosed();
});

test('text from an event is shown as text', { timeout: 30000 }, async () => {
  await openPopover(itemOn('2026-03-13', 'Late show'));
  assert.ok((await texts('.pop .line')).includes('Teatro <b>Real</b>'), String(await texts('.pop .line')));
  assert.equal(await js(`return document.querySelector('.pop b')`), null);
  await js(`document.querySelector('.pop [aria-label="Close"]').click()`);
  await popoverClosed();
});

test('deleting one occurrence asks the scope; Undo brings it back', { timeout: 45000 }, async () => {
  await openPopover(itemOn('2026-03-11', 'Standup'));
  await driver.findElement(By.css('.pop [aria-label="Delete"]')).click();
  await until(async () => (await texts('[role="dialog"] h2')).includes('Delete recurring event'), 'scope dialog');
  assert.deepEqual(await texts('[role="radiogroup"] label'), ['This event', 'This and following events', 'All events']);
  assert.equal(await js(`return document.querySelector('input[name="scope"]:checked').value`), 'this');
  // Escape closes the dialog only; the popover stays.
  await driver.actions().sendKeys('\uE00C').perform();
  await until(async () => (await texts('[role="radiogroup"]')).length === 0, 'scope dialog closed');
  assert.deepEqual(await texts('.pop h2'), ['Standup']);

  await driver.findElement(By.css('.pop [aria-label="Delete"]')).click();
  await until(async () => (await texts('[data-scope-ok]')).length === 1, 'scope dialog again');
  await driver.findElement(By.css('[data-scope-ok]')).click();
  await popoverClosed();
  await until(async () => !(await grid())['2026-03-11'].includes('Standup'), 'the occurrence gone');
  assert.ok((await grid())['2026-03-12'].includes('Standup'), 'the rest of the series stays');
  const undo = await until(async () => (await driver.findElements(By.xpath(
    "//div[contains(@class,'toast')][.//span[text()='Event deleted']]//button[text()='Undo']")))[0], 'Undo toast');
  await undo.click();
  await until(async () => (await grid())['2026-03-11'].includes('Standup'), 'the occurrence back');
});

test('an invitation is answered from the popover', { timeout: 45000 }, async (t) => {
  await openPopover(itemOn('2026-03-12', 'Design review'));
  assert.deepEqual(await texts('.pop .answer button'), ['Accept', 'Maybe', 'Decline']);
  assert.equal(await attr(itemOn('2026-03-12', 'Design review'), 'class').then((c) => /\btent\b/.test(c)), true);
  await until(async () => (await texts('.pop .line')).some((t) => t === 'Organiser: Boss'), 'organizer from the detail');
  assert.ok((await texts('.pop .line')).includes('2 guests · 1 accepted'));
  if (!(await has('respond_event'))) {
    await js(`document.querySelector('.pop [aria-label="Close"]').click()`);
    await popoverClosed();
    t.skip('respond_event is not in this build');
    return;
  }
  await driver.findElement(By.css('.pop .answer [data-partstat="accepted"]')).click();
  await popoverClosed();
  await until(async () => (await texts('.toast .text')).includes('Accepted'), 'answer told');
  // The answered item is drawn anew, no longer dashed, and the focus the
  // popover gave back stays on it.
  await until(async () => !/\btent\b/.test(await attr(itemOn('2026-03-12', 'Design review'), 'class')), 'answer drawn');
  assert.equal(await js('return document.activeElement?.dataset.title ?? null'), 'Design review');
  const listed = await ok('instances', { from: '2026-03-12T00:00:00Z', to: '2026-03-13T00:00:00Z' });
  assert.equal(listed.find((i) => i.summary === 'Design review').myPartstat, 'accepted');
});

test('export writes the event as an .ics file', { timeout: 30000 }, async (t) => {
  if (!(await has('export_event'))) {
    t.skip('export_event is not in this build');
    return;
  }
  await openPopover(itemOn('2026-03-15', 'Brunch'));
  await driver.findElement(By.css('.pop [data-link="export"]')).click();
  const told = await until(async () => (await texts('.toast .text')).find((t) => t.startsWith('Saved to ')), 'export told');
  const file = told.slice('Saved to '.length);
  assert.match(file, /\.ics$/);
  assert.match(fs.readFileSync(file, 'utf8'), /SUMMARY:Brunch/);
  await js(`document.querySelector('.pop [aria-label="Close"]').click()`);
  await popoverClosed();
});

test('month, popover and agenda pass axe and are photographed in both themes', { timeout: 90000 }, async () => {
  await emit('open-link', { link: 'zentcal://day/2026-03-11', day: '2026-03-11' });
  for (const name of ['light', 'dark']) {
    await showMonth();
    await theme(name);
    await noSeriousAxe(`month ${name}`);
    await shot(`month-${name}`);
    await openPopover(itemOn('2026-03-12', 'Design review'));
    await until(async () => (await texts('.pop .line')).length >= 2, 'detail shown');
    await finishAnimations();
    await noSeriousAxe(`popover ${name}`);
    await shot(`popover-${name}`);
    await js(`document.querySelector('.pop [aria-label="Close"]').click()`);
    await popoverClosed();
    await js(`document.querySelector('[role="tab"][data-view="agenda"]').click()`);
    await until(async () => (await texts('.ag .day')).length > 0, 'agenda days');
    await finishAnimations();
    await noSeriousAxe(`agenda ${name}`);
    await shot(`agenda-${name}`);
  }
});

// The texts that stand in places of a fixed width, in every language, at the
// smallest window: the all-day gutter of the time grid, the control row
// (today, the view tabs, new event) and the month's "+N more" button. Each
// must stay on one line inside its place; a translation that does not fit
// is shortened in its table.
const LANGUAGE_IDS = ['en', 'es', 'es-MX', 'pt-BR', 'pt-PT', 'fr', 'de', 'it', 'nb', 'sv', 'da', 'pl', 'ro', 'tr', 'ru',
  'hi', 'ja', 'ko', 'zh-CN', 'zh-TW', 'vi', 'id'];

// For each element: [what, its text, lines its text takes, whether it
// reaches past its place]. The place is the element's own box for the gutter
// (58 px less its padding) and its container for the buttons.
const FITS = `const [what, css, within] = arguments;
  // the line boxes of the element's text (an icon beside it is no line)
  const lines = (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const rects = [];
    while (walker.nextNode()) {
      if (walker.currentNode.textContent.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(walker.currentNode);
      rects.push(...[...range.getClientRects()].filter((r) => r.width > 0));
    }
    rects.sort((a, b) => a.top - b.top);
    let count = 0;
    let bottom = -Infinity;
    for (const r of rects) {
      if (r.top >= bottom - 1) count++;
      bottom = Math.max(r.top >= bottom - 1 ? r.bottom : bottom, r.bottom);
    }
    return count;
  };
  return [...document.querySelectorAll(css)].map((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const text = range.getBoundingClientRect();
    const box = (within ? el.closest(within) : el).getBoundingClientRect();
    const past = el.scrollWidth > el.clientWidth + 0.5 || (within ? el.getBoundingClientRect().right > box.right + 0.5
      : text.right > box.right - parseFloat(getComputedStyle(el).paddingRight) + 0.5);
    return [what, el.textContent.trim(), within === '.head' ? 1 : lines(el), past];
  });`;

test('every language fits the gutter, the control row and the month button at the smallest window', { timeout: 240000 }, async () => {
  const size = await driver.manage().window().getRect();
  const faults = [];
  await driver.manage().window().setRect({ width: 820, height: 540 });
  try {
    await until(async () => (await js('return innerWidth')) <= 820, 'the smallest window');
    for (const lang of LANGUAGE_IDS) {
      await emit('settings', { theme: 'light', language: lang, uiLang: lang, weekStart: 1 });
      await until(async () => (await attr('html', 'lang')) === lang, lang);
      await showMonth();
      await emit('open-link', { link: 'zentcal://day/2026-03-11', day: '2026-03-11' });
      await until(async () => (await texts('.mv .cell[data-day="2026-03-18"] .more')).length === 1, `${lang}: more`);
      await finishAnimations();
      const found = [
        ...await js(FITS, 'more', '.mv .cell[data-day="2026-03-18"] .more', '.cell'),
        ...await js(FITS, 'control', '.head .controls > .btn, .head .controls [role="tab"]', null),
        ...await js(FITS, 'control row', '.head .controls', '.head'),
      ];
      await js(`document.querySelector('[role="tab"][data-view="week"]').click()`);
      await emit('open-link', { link: 'zentcal://day/2026-03-02', day: '2026-03-02' });
      await until(async () => (await texts('.tg .allday .gut')).length === 1, `${lang}: the all-day row`);
      await finishAnimations();
      found.push(...await js(FITS, 'gutter', '.tg .allday .gut', null));
      if (lang === 'es' || lang === 'vi') {
        for (const name of ['light', 'dark']) {
          await emit('settings', { theme: name, language: lang, uiLang: lang, weekStart: 1 });
          await until(async () => (await attr('html', 'data-theme')) === name, name);
          await finishAnimations();
          await shot(`week-smallest-${lang}-${name}`);
        }
      }
      for (const [what, text, lines, past] of found) {
        if (lines !== 1 || past) faults.push(`${lang} ${what} "${text}": ${lines} lines${past ? ', past its place' : ''}`);
      }
    }
  } finally {
    await driver.manage().window().setRect({ width: size.width, height: size.height });
    await emit('settings', { theme: 'light', language: 'en', uiLang: 'en', weekStart: 1 });
  }
  assert.deepEqual(faults, []);
});
