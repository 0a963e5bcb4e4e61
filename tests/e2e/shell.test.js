// The front end's shell in the real window: start-up against a store that
// already holds events, with the page clock set by ZENTCAL_FAKE_NOW, the nine backend events as the page receives them
// (emitted from a worker thread, as the backend's own threads do), the
// keyboard table, a zentcal://day link, and the start page's accessibility
// and screenshots in both themes.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const AxeBuilder = require('@axe-core/webdriverjs');
const { launch, close, invoke, until, windowShown, settled } = require('./harness');

const SHOTS = path.resolve(__dirname, '../../build/e2e-shots');
const FAKE_NOW = '2026-01-07T10:00:00';

let session;
let driver;

async function ok(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

function draft(summary, start, end) {
  return { calendarId: 'local:personal', summary, location: '', description: '', allDay: false, start, end,
    tzid: null, rrule: null, alarms: [], attendees: [], free: false };
}

// Emits a backend event the way the backend's threads do.
async function emit(name, payload) {
  const answer = await ok('e2e_emit_from_worker', { name, payload });
  assert.equal(answer.emitted, true);
}

const attr = (css, name) => driver.executeScript(
  `const el = document.querySelector(arguments[0]); return el ? el.getAttribute(arguments[1]) : null;`, css, name);
const frame = () => driver.executeScript(`const f = document.querySelector('[data-frame]');
  return f && { view: f.dataset.frame, from: f.dataset.from, count: Number(f.dataset.count) };`);
const texts = (css) => driver.executeScript(
  'return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim());', css);
const untilFrame = (want, what) => until(async () => {
  const f = await frame();
  return f && Object.entries(want).every(([k, v]) => f[k] === v) && f;
}, what);

async function press(...keys) {
  await driver.executeScript('document.activeElement?.blur()');
  await driver.actions().sendKeys(...keys).perform();
  await settled(driver);
}

before(async () => {
  session = await launch({ args: ['zentcal://day/2026-01-05'], env: { ZENTCAL_FAKE_NOW: FAKE_NOW } });
  driver = session.driver;
  await windowShown(driver);
  // The store gets its events through the engine, then the page starts
  // again from loading over it.
  await ok('event_create', { draft: draft('Planning', '2026-01-05T09:00:00', '2026-01-05T10:00:00') });
  await ok('event_create', { draft: draft('Dentist', '2026-01-07T16:00:00', '2026-01-07T16:30:00') });
  await ok('event_create', { draft: draft('Review', '2026-01-09T11:00:00', '2026-01-09T12:00:00') });
  await ok('event_create', { draft: draft('Later', '2026-01-20T11:00:00', '2026-01-20T12:00:00') });
  await driver.navigate().refresh();
}, { timeout: 60000 });

after(async () => {
  const ended = await close(session);
  assert.equal(ended.quitError, null);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

test('start-up loads the seeded week and the launch link positions it', { timeout: 30000 }, async () => {
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
  assert.deepEqual(await untilFrame({ from: '2026-01-05', count: 3 }, 'the week of the link'),
    { view: 'week', from: '2026-01-05', count: 3 });
  assert.deepEqual(await texts('.head h1'), ['January 5 – 9']);
  assert.deepEqual(await texts('.head .sub'), ['week 2']);
  assert.deepEqual(await texts('.tbar .name'), ['Zumbrel Calendar']);
  assert.equal(await attr('[role="tab"][aria-selected="true"]', 'data-view'), 'week');
  // The page's clock runs from the fake now, and the backend learnt the
  // language the page shows.
  assert.equal((await ok('app_info')).fakeNow, FAKE_NOW);
  await until(async () => (await ok('settings_get')).uiLang === 'en', 'uiLang saved');
});

test('changed reloads what the page shows', { timeout: 30000 }, async () => {
  await ok('event_create', { draft: draft('Lunch', '2026-01-06T13:00:00', '2026-01-06T14:00:00') });
  await untilFrame({ count: 4 }, 'the new event listed');
});

test('vault shows and hides the banner', { timeout: 30000 }, async () => {
  await emit('vault', { locked: true });
  await until(async () => (await texts('.vault .text')).length === 1, 'banner shown');
  assert.deepEqual(await texts('.vault .text'), ["Can't open the system keyring; your passwords are safe"]);
  await emit('vault', { locked: false });
  await until(async () => (await texts('.vault')).length === 0, 'banner hidden');
  // Try again asks the backend, whose vault is open: the banner goes.
  await emit('vault', { locked: true });
  await until(async () => (await texts('.vault .text')).length === 1, 'banner shown again');
  await driver.findElement(By.css('.vault button')).click();
  await until(async () => (await texts('.vault')).length === 0, 'banner hidden after the retry');
});

test('a reminder is a 10-second toast; an update is announced once', { timeout: 30000 }, async () => {
  await emit('reminder', { objectId: 1, summary: 'Dentist at four', start: '2026-01-07T15:00:00Z', minutes: 10 });
  const reminder = await until(async () => driver.executeScript(`const t = [...document.querySelectorAll('.toast')]
    .find((el) => el.textContent.includes('Dentist at four')); return t && t.dataset.ms;`), 'reminder toast');
  assert.equal(reminder, '10000');

  const available = { state: 'available', version: '0.2.0', notes: '', kind: 'deb', page: null, size: null };
  await emit('update', available);
  await emit('update', available);
  await until(async () => (await texts('.toast .text')).some((t) => t.includes('0.2.0')), 'update toast');
  await ok('trash_list');  // a round trip: the second event has arrived by now
  await settled(driver);
  assert.equal((await texts('.toast .text')).filter((t) => t.includes('0.2.0')).length, 1);
  assert.equal(await attr('.toast:last-child', 'data-ms'), '12000');
  assert.notEqual(await attr('.ib .dot', 'title'), null);
});

test('sync turns the indicator on while running', { timeout: 30000 }, async () => {
  // The program's own synchronisation loop may announce "idle" at any
  // moment, so the state is announced again until both signs show at once.
  await until(async () => {
    await emit('sync', { state: 'running' });
    return (await attr('.acts .ib', 'class'))?.includes('spin') && (await attr('.acts .ib', 'aria-label')) === 'Syncing…';
  }, 'spinning, labelled "Syncing…"');
  await emit('sync', { state: 'idle', reports: [] });
  await until(async () => !(await attr('.acts .ib', 'class')).includes('spin'), 'idle');
});

test('import of a cancellation tells so; an unknown sibling request does nothing', { timeout: 30000 }, async () => {
  await emit('link', { id: 'no-such-request' });
  await emit('import', { preview: { kind: 'cancel', events: [], source: 'file' } });
  await until(async () => (await texts('.toast .text')).includes('The organiser cancelled this event.'), 'cancel toast');
  assert.ok((await texts('.toast')).length <= 3);
});

test('settings re-theme the page without a reload', { timeout: 30000 }, async () => {
  await driver.executeScript('window.__samePage = true');
  await ok('settings_set', { patch: { theme: 'dark', reduceMotion: true, showWeekNumbers: false } });
  await until(async () => (await attr('html', 'data-theme')) === 'dark', 'dark');
  assert.equal(await attr('html', 'data-reduce-motion'), 'true');
  assert.deepEqual(await texts('.head .sub'), []);
  await ok('settings_set', { patch: { theme: 'system', reduceMotion: false, showWeekNumbers: true } });
  await until(async () => (await attr('html', 'data-theme')) === null, 'system theme');
  assert.equal(await attr('html', 'data-reduce-motion'), 'false');
  assert.deepEqual(await texts('.head .sub'), ['week 2']);
  assert.equal(await driver.executeScript('return window.__samePage'), true);
});

test('open-link moves the cursor; a malformed day is ignored', { timeout: 30000 }, async () => {
  await emit('open-link', { link: 'zentcal://day/2026-02-18', day: '2026-02-18' });
  await untilFrame({ view: 'week', from: '2026-02-16' }, 'the linked week');
  await emit('open-link', { link: 'zentcal://day/2026-1-5', day: '2026-1-5' });
  await emit('open-link', { link: 'zentcal://day/2026-01-05', day: '2026-01-05' });
  await untilFrame({ view: 'week', from: '2026-01-05', count: 4 }, 'back on the seeded week');
});

test('the keyboard table', { timeout: 60000 }, async () => {
  await press(Key.ARROW_RIGHT);
  await untilFrame({ from: '2026-01-12' }, 'next week');
  await press(Key.ARROW_LEFT);
  await untilFrame({ from: '2026-01-05' }, 'back');
  await press('d');
  await untilFrame({ view: 'day', from: '2026-01-05', count: 1 }, 'day view');
  await press('a');
  await untilFrame({ view: 'agenda', from: '2026-01-05', count: 5 }, 'agenda');
  await press('m');
  const month = await untilFrame({ view: 'month' }, 'month');
  assert.ok(['2025-12-28', '2025-12-29'].includes(month.from), month.from);
  await press('i');
  await untilFrame({ view: 'invites' }, 'invitations');
  assert.deepEqual(await texts('[role="tablist"][aria-label="View"]'), []);
  await press(Key.ARROW_RIGHT);  // no stepping outside the calendar views
  await press('w');
  await untilFrame({ view: 'week', from: '2026-01-05' }, 'week again');

  // T: today of the page clock, which runs from the fake now.
  await press(Key.ARROW_RIGHT);
  await press(Key.ARROW_RIGHT);
  await untilFrame({ from: '2026-01-19' }, 'moved away');
  await press('t');
  await untilFrame({ from: '2026-01-05' }, 'today');

  // Ctrl+K focuses the search; letters typed there stay there; Escape
  // clears and leaves; Ctrl+N is not N.
  await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  const search = await driver.findElement(By.css('.tbar input[type="search"]'));
  await until(async () => driver.executeScript('return document.activeElement === arguments[0]', search), 'search focused');
  await driver.actions().sendKeys('n').perform();
  assert.equal(await search.getAttribute('value'), 'n');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.equal(await search.getAttribute('value'), '');
  assert.equal(await attr('.win', 'data-editor'), null);
  await driver.executeScript('document.activeElement?.blur()');
  await driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
  await settled(driver);
  assert.equal(await attr('.win', 'data-editor'), null);

  // N opens a new event; while it is open the page's keys do nothing.
  await press('n');
  await until(async () => (await attr('.win', 'data-editor')) === 'new', 'editor open');
  await driver.actions().sendKeys('m').perform();
  await settled(driver);
  assert.equal((await frame()).view, 'week');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(async () => (await attr('.win', 'data-editor')) === null, 'editor closed');
});

test('a dialog keeps the focus inside, wraps Tab at both ends and gives the focus back', { timeout: 60000 }, async () => {
  const opener = await driver.findElement(By.css('.controls .btn.primary'));
  await opener.click();
  await until(async () => (await attr('.win', 'data-editor')) === 'new', 'editor open');
  const inside = () => driver.executeScript(
    'const d = document.querySelector("[role=dialog]"); return Boolean(d && d.contains(document.activeElement))');
  await until(inside, 'focus in the dialog');
  // The ends of what Tab visits, as the dialog counts them.
  const ends = `const d = document.querySelector('[role=dialog]');
    const l = [...d.querySelectorAll('button, input, textarea, select, a[href], [tabindex]')]
      .filter((el) => !el.disabled && el.getAttribute('tabindex') !== '-1' && !el.closest('[hidden], [inert]'));
    return [l[0], l.at(-1)];`;
  const isActive = (el) => driver.executeScript('return document.activeElement === arguments[0]', el);
  let [first, last] = await driver.executeScript(ends);
  await driver.executeScript('arguments[0].focus()', first);
  await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
  assert.equal(await isActive(last), true, 'Shift+Tab from the first goes to the last');
  await driver.actions().sendKeys(Key.TAB).perform();
  assert.equal(await isActive(first), true, 'Tab from the last goes to the first');
  for (let i = 0; i < 12; i++) {
    await driver.actions().sendKeys(Key.TAB).perform();
    assert.equal(await inside(), true, `after ${i + 1} Tab`);
  }
  [first] = await driver.executeScript(ends);
  await driver.executeScript('arguments[0].focus()', first);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(async () => (await attr('.win', 'data-editor')) === null, 'editor closed');
  assert.equal(await isActive(opener), true, 'the focus is back on the button that opened it');
});

test('the start page passes axe in both themes and is photographed', { timeout: 60000 }, async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  await driver.navigate().refresh();
  await untilFrame({ from: '2026-01-05', count: 4 }, 'start page');
  for (const theme of ['light', 'dark']) {
    await ok('settings_set', { patch: { theme } });
    await until(async () => (await attr('html', 'data-theme')) === theme, theme);
    // Colour transitions finish before anything reads the colours.
    await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.all(document.getAnimations().map((a) => a.finished)).then(() => done(), () => done());`);
    await settled(driver);
    // Legacy mode runs axe inside the page: the other mode opens a second
    // window, which this single-window program does not have.
    const results = await new AxeBuilder(driver).setLegacyMode(true).analyze();
    assert.ok(results.passes.length > 0, 'axe ran its rules');
    const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [], theme);
    fs.writeFileSync(path.join(SHOTS, `start-${theme}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
  }
});

test('an integrated title bar has the window buttons; Close asks the window to close', { timeout: 60000 }, async () => {
  const own = await launch({ settings: { titlebar: 'integrated' } });
  let ended;
  try {
    await windowShown(own.driver, (state) => state.decorated === false, 'undecorated window shown');
    const labels = await own.driver.executeScript(
      'return [...document.querySelectorAll(".wc button")].map((b) => b.getAttribute("aria-label"))');
    assert.deepEqual(labels, ['Minimise', 'Maximise', 'Close']);
    assert.equal(await own.driver.executeScript('return document.querySelector(".win").classList.contains("custom")'), true);
    // A press on the bar's empty space asks the shell to move the window; one
    // on a button or the search field does not. Under the driver the press
    // is made inside the web process, the X pointer's button is never held,
    // so the shell answers that no move began: the move itself cannot be
    // seen here.
    await own.driver.executeScript(`const h = window.webkit.messageHandlers.invoke;
      const post = h.postMessage.bind(h);
      window.__drags = [];
      // What each press reached, for a failure's message.
      window.__presses = [];
      addEventListener('pointerdown', (e) => window.__presses.push(
        \`\${e.target.tagName}.\${e.target.className} button \${e.button} at \${e.clientX},\${e.clientY}\`), true);
      h.postMessage = (m) => {
        const answer = post(m);
        if (JSON.parse(m).cmd === 'plugin:window|start_dragging') answer.then((t) => window.__drags.push(JSON.parse(t)));
        return answer;
      };`);
    const pressOn = async (css, edge = false) => {
      const at = await own.driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return { x: Math.round(arguments[1] ? r.left + 4 : r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }`,
      css, edge);
      await own.driver.actions({ async: true }).move(at).press().release().perform();
      await settled(own.driver);
    };
    const drags = () => own.driver.executeScript('return window.__drags');
    const seen = async () => `drags ${JSON.stringify(await drags())}, presses ${
      JSON.stringify(await own.driver.executeScript('return window.__presses'))}`;
    await pressOn('.tbar .name');
    await until(async () => (await drags()).length === 1, 'the drag asked for', 10000, seen);
    assert.deepEqual(await drags(), [{ ok: true, value: false }]);
    await pressOn('.tbar .find input');
    await pressOn('.tbar .acts button');
    await pressOn('.tbar', true);  // the bar's own margin
    await until(async () => (await drags()).length === 2, 'the drag asked for again', 10000, seen);
    assert.equal((await drags()).length, 2, 'a button or the search field starts no drag');
    // A close request, not a destruction: the backend stores the geometry
    // on the way out and the program ends by itself.
    // The window may be gone before the driver's call is answered: the
    // program's exit status tells what happened.
    await own.driver.findElement(By.css('.wc .close')).click().catch(() => {});
    await until(async () => fs.existsSync(own.statusFile) && fs.readFileSync(own.statusFile, 'utf8').trim() !== '',
      'the program ended');
  } finally {
    ended = await close(own);
  }
  assert.equal(ended.status, 0);
  assert.equal(ended.settings.window.maximized, false);
  assert.deepEqual([ended.settings.window.w, ended.settings.window.h], [1360, 860]);
});
