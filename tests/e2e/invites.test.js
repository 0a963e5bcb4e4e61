// The invitations view and the import preview in the real window: a store
// with an event of the user's own calendar that invites them, invitation
// files imported into it (one cancelled afterwards), and an event of theirs
// titled with markup that clashes with the first; a stand-in mail
// application that the link starts with the reply; and two launches with
// an .ics file among the arguments, one of plain events, one invitation.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const AxeBuilder = require('@axe-core/webdriverjs');
const { launch, close, invoke, until, windowShown, settled } = require('./harness');

const SHOTS = path.resolve(__dirname, '../../build/e2e-shots');
const ME = 'me@example.org';
const HOSTILE = '<img src=x onerror=alert(1)>';
const IDENTITY_SQL = `INSERT OR REPLACE INTO settings(key, value) VALUES ('identities', '${ME}')`;

// Days ahead of the real clock (the backend lists invitations from it),
// at a UTC hour: YYYYMMDDTHHMMSSZ.
function ahead(days, hour, minute = 0) {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + days);
  d.setUTCHours(hour, minute, 0, 0);
  return d.toISOString().replace(/[-:]/g, '').replace(/\.\d+/, '');
}
const iso = (stamp) => stamp.replace(/^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z$/, '$1-$2-$3T$4:$5:$6Z');

const lines = (...l) => [...l, ''].join('\r\n');
function calendar(method, uid, summary, start, end, extra = []) {
  return lines('BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//e2e//EN', ...(method ? [`METHOD:${method}`] : []),
    'BEGIN:VEVENT', `UID:${uid}`, 'DTSTAMP:20260101T000000Z', `DTSTART:${start}`, `DTEND:${end}`,
    `SUMMARY:${summary}`, 'ORGANIZER;CN=Org:mailto:org@example.org',
    `ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:${ME}`, 'ATTENDEE;PARTSTAT=ACCEPTED:mailto:ana@example.org',
    ...extra, 'END:VEVENT', 'END:VCALENDAR');
}

// The user's own calendar holds an event that lists them, unanswered: what
// a synchronised calendar leaves for an invitation.
const REVIEW = [ahead(3, 10), ahead(3, 11)];
const REVIEW_ICS = calendar(null, 'review@e2e', 'Design review', ...REVIEW);
const SEED_SQL = [
  IDENTITY_SQL,
  `INSERT INTO objects(calendar_id, remote_id, uid, ics, summary, first_start, last_end, recurring)
   VALUES ('local:personal', 'review', 'review@e2e', '${REVIEW_ICS}', 'Design review',
   ${Date.parse(iso(REVIEW[0])) / 1000}, ${Date.parse(iso(REVIEW[1])) / 1000}, 0)`,
];

let session;
let driver;
let linkDir;

const js = (script, ...args) => driver.executeScript(script, ...args);
const texts = (css) => js('return [...document.querySelectorAll(arguments[0])].map((el) => el.textContent.trim());', css);
const attr = (css, name) => js(`const el = document.querySelector(arguments[0]);
  return el ? el.getAttribute(arguments[1]) : null;`, css, name);
const click = (css) => js('document.querySelector(arguments[0]).click()', css);
const cardTitles = () => texts('.inv .card .ti');

async function ok(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

async function importFile(name, text) {
  const file = path.join(session.home, name);
  fs.writeFileSync(file, text);
  return ok('import_ics_file', { path: file });
}

async function showTab(id) {
  await click(`.inv [role="tab"][data-tab="${id}"]`);
  await until(async () => (await attr('.inv', 'data-tab')) === id, `tab ${id}`);
  await settled(driver);
}

async function tabTitles(id, expected) {
  await showTab(id);
  await until(async () => JSON.stringify(await cardTitles()) === JSON.stringify(expected),
    `${id}: ${JSON.stringify(expected)}`).catch(async (e) => {
    e.message += ` (shown: ${JSON.stringify(await cardTitles())})`;
    throw e;
  });
}

async function finishAnimations() {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    Promise.all(document.getAnimations().map((a) => a.finished)).then(() => done(), () => done());`);
  await settled(driver);
}

async function theme(name) {
  await ok('e2e_emit_from_worker', { name: 'settings', payload: { theme: name, language: 'en', uiLang: 'en', weekStart: 1 } });
  await until(async () => (await attr('html', 'data-theme')) === name, name);
  await finishAnimations();
}

// `within`: a selector the scan keeps to (a dialog, not the view behind it).
async function noSeriousAxe(what, within) {
  const builder = new AxeBuilder(driver).setLegacyMode(true);
  if (within) builder.include(within);
  const results = await builder.analyze();
  assert.ok(results.passes.length > 0, 'axe ran its rules');
  const bad = results.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`), [], what);
}

async function shot(name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await js(`document.querySelectorAll('.toast .x').forEach((b) => b.click())`);
  await finishAnimations();
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

async function toastWith(pattern) {
  return until(async () => (await texts('.toast')).find((x) => pattern.test(x)), `toast ${pattern}`);
}

// A mail application as the link sees one installed: its manifest, and a
// program that writes the hand-off file it is started with to `started`.
function installMail(dir) {
  const apps = path.join(dir, 'apps');
  fs.mkdirSync(apps, { recursive: true, mode: 0o700 });
  const exe = path.join(dir, 'mail-stand-in');
  fs.writeFileSync(exe, `#!/bin/sh\n[ "$1" = --link ] && cp "$2" '${path.join(dir, 'started')}'\n`, { mode: 0o700 });
  fs.writeFileSync(path.join(apps, 'mail.json'), JSON.stringify({ v: 1, app: 'mail', version: '1',
    actions: ['mail.compose', 'app.open'], exe, args: [] }), { mode: 0o600 });
}

before(async () => {
  linkDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-e2e-inv-'));
  session = await launch({ settings: { theme: 'light', language: 'en' }, sql: SEED_SQL, env: { OSTREL_LINK_DIR: linkDir } });
  driver = session.driver;
  await windowShown(driver);
  // The user's own event over the review, titled with markup.
  await ok('event_create', { draft: { calendarId: 'local:personal', summary: HOSTILE, start: localOf(REVIEW[0], 30),
    end: localOf(REVIEW[1], 30), alarms: [] } });
  await importFile('committee.ics', calendar('REQUEST', 'committee@e2e', 'Committee', ahead(4, 9), ahead(4, 10)));
  await importFile('budget.ics', calendar('REQUEST', 'budget@e2e', 'Budget', ahead(5, 15), ahead(5, 16)));
  await importFile('picnic.ics', calendar('REQUEST', 'picnic@e2e', 'Picnic', ahead(6, 12), ahead(6, 14)));
  assert.equal((await importFile('picnic-off.ics', calendar('CANCEL', 'picnic@e2e', 'Picnic', ahead(6, 12), ahead(6, 14))))
    .kind, 'cancel');
  await click('.tbar [aria-label="Invitations"]');
  await until(async () => (await attr('.win', 'data-view')) === 'invites', 'invitations view');
}, { timeout: 60000 });

after(async () => {
  const ended = await close(session);
  fs.rmSync(linkDir, { recursive: true, force: true });
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
  assert.deepEqual(ended.leftovers, []);
});

// A UTC stamp plus minutes as the local wall-clock text a draft carries.
function localOf(stamp, minutes = 0) {
  const d = new Date(Date.parse(iso(stamp)) + minutes * 60000);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:00`;
}

test('each tab lists its invitations and the clash names the markup as text', { timeout: 60000 }, async () => {
  await tabTitles('pending', ['Design review', 'Committee', 'Budget']);
  assert.deepEqual(await texts('.inv [role="tab"] .count'), ['3', '1']);
  await tabTitles('cancelled', ['Picnic']);
  assert.deepEqual(await texts('.inv .card .cancelled p'), ['The organiser cancelled this event.']);
  assert.equal((await texts('.inv .card .ans')).length, 0, 'no answer buttons on a cancelled invitation');
  await tabTitles('responded', []);
  assert.deepEqual(await texts('.inv .empty p'), ['Nothing here']);

  await tabTitles('pending', ['Design review', 'Committee', 'Budget']);
  const review = '.inv .card[data-invite^="obj:"]';
  assert.equal((await texts(`${review} [data-clash] strong`))[0], HOSTILE);
  assert.equal(await js(`return document.querySelectorAll('${review} [data-clash] img').length`), 0);
  assert.match((await texts(`${review} [data-clash] .say`))[0], /^Overlaps with <img src=x onerror=alert\(1\)> \(/);
  assert.deepEqual(await texts('.inv .card[data-invite^="inv:"] .src'), ['From a file', 'From a file']);
});

test('accepting with a note moves it to answered and hands the reply to the mail application', { timeout: 60000 },
  async () => {
    installMail(linkDir);
    await tabTitles('pending', ['Design review', 'Committee', 'Budget']);
    const card = '.inv .card[data-invite^="inv:"]';
    const id = await attr(card, 'data-invite');
    await click(`.inv .card[data-invite="${id}"] .link`);
    await until(async () => (await texts(`.inv .card[data-invite="${id}"] textarea`)).length === 1, 'note field');
    await js(`const ta = document.querySelector('.inv .card[data-invite="${id}"] textarea');
      ta.value = 'I will bring the slides'; ta.dispatchEvent(new Event('input', { bubbles: true }));`);
    await click(`.inv .card[data-invite="${id}"] [data-partstat="accepted"]`);
    await toastWith(/^Answer saved\. To let the organiser know, send it by email\./);
    await tabTitles('pending', ['Design review', 'Budget']);
    await tabTitles('responded', ['Committee']);
    const answered = (await ok('invitations', { includeAnswered: true })).find((i) => i.summary === 'Committee');
    assert.deepEqual([answered.state, answered.myPartstat], ['responded', 'accepted']);

    await js(`[...document.querySelectorAll('.toast button')].find((b) => b.textContent.includes('Send with Zumbrel Mail')).click()`);
    const started = path.join(linkDir, 'started');
    await until(async () => fs.existsSync(started) && fs.statSync(started).size > 0, 'mail application started');
    const message = JSON.parse(fs.readFileSync(started, 'utf8'));
    assert.equal(message.from, 'calendar');
    assert.equal(message.action, 'mail.compose');
    assert.deepEqual(message.payload.to, [{ email: 'org@example.org' }]);
    assert.equal(message.payload.subject, 'Accepted: Committee');
    assert.equal(message.payload.body_text, 'I will bring the slides');
    const [attachment] = message.payload.attachments;
    assert.equal(attachment.name, 'respuesta.ics');
    const reply = fs.readFileSync(attachment.path, 'utf8');
    assert.match(reply, /METHOD:REPLY/);
    assert.match(reply, /PARTSTAT=ACCEPTED/);
    assert.match(reply, /COMMENT:I will bring the slides/);
  });

test('without a mail application the answer says to reply by hand; a synchronised one needs none',
  { timeout: 60000 }, async () => {
    fs.rmSync(path.join(linkDir, 'apps', 'mail.json'));
    await tabTitles('pending', ['Design review', 'Budget']);
    await click('.inv .card[data-invite^="inv:"] [data-partstat="declined"]');
    await toastWith(/^Added to your calendar\. To let org@example\.org know, reply from your email\.$/);
    await tabTitles('pending', ['Design review']);
    await click('.inv .card[data-invite^="obj:"] [data-partstat="tentative"]');
    await toastWith(/^Marked as maybe$/);
    await tabTitles('responded', ['Design review', 'Committee', 'Budget']);
    // The answered one shows the user's answer as chosen.
    assert.equal(await attr('.inv .card[data-invite^="obj:"] [data-partstat="tentative"]', 'aria-pressed'), 'true');
    await tabTitles('pending', []);
    assert.deepEqual(await texts('.inv .empty p'), ['No invitations to answer',
      'When someone invites you, the invitation appears here. You can also import an .ics file.']);
  });

test('a dismissed cancellation moves to the answered tab', { timeout: 60000 }, async () => {
  await tabTitles('cancelled', ['Picnic']);
  await click('.inv .card [data-action="dismiss"]');
  await tabTitles('cancelled', []);
  const picnic = (await ok('invitations', { includeAnswered: true })).find((i) => i.summary === 'Picnic');
  assert.equal(picnic.state, 'dismissed');
  await tabTitles('responded', ['Design review', 'Committee', 'Budget', 'Picnic']);
});

test('the invitations view passes axe and is photographed in both themes', { timeout: 90000 }, async () => {
  // Fresh invitations for the picture: one with the clash, one all-day.
  await importFile('offsite.ics', calendar('REQUEST', 'offsite@e2e', 'Team offsite planning', REVIEW[0], REVIEW[1]));
  await importFile('fair.ics', calendar('REQUEST', 'fair@e2e', 'Book fair', ahead(9, 0).slice(0, 8), ahead(10, 0).slice(0, 8))
    .replace(/DTSTART:/, 'DTSTART;VALUE=DATE:').replace(/DTEND:/, 'DTEND;VALUE=DATE:'));
  await importFile('one.ics', calendar('REQUEST', 'one@e2e', 'One-to-one with Ana', ahead(10, 8, 30), ahead(10, 9)));
  for (const name of ['light', 'dark']) {
    await theme(name);
    await tabTitles('pending', ['Team offsite planning', 'Book fair', 'One-to-one with Ana']);
    assert.equal((await texts('.inv .card .when'))[1], 'All day');
    await finishAnimations();
    await noSeriousAxe(`invitations ${name}`);
    await shot(`invites-${name}`);
    await tabTitles('responded', ['Design review', 'Committee', 'Budget', 'Picnic']);
    await finishAnimations();
    await noSeriousAxe(`answered invitations ${name}`);
    await shot(`invites-answered-${name}`);
  }
  await theme('light');
});

// --- launching with a file ----------------------------------------------

const FIVE = lines('BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//e2e//EN',
  ...[['Kick-off', '20270104T090000Z', '20270104T100000Z', 'Room 1', ''],
    ['Planning', '20270105T140000Z', '20270105T150000Z', '', 'RRULE:FREQ=WEEKLY;COUNT=4'],
    ['Retreat', '', '', 'Lake house', ''],
    ['Review', '20270107T110000Z', '20270107T120000Z', '', ''],
    ['Party <b>!</b>', '20270108T180000Z', '20270108T220000Z', '', '']]
    .flatMap(([summary, start, end, location, rule], i) => ['BEGIN:VEVENT', `UID:five-${i}@e2e`,
      'DTSTAMP:20260101T000000Z', ...(start ? [`DTSTART:${start}`, `DTEND:${end}`]
        : ['DTSTART;VALUE=DATE:20270106', 'DTEND;VALUE=DATE:20270107']),
      `SUMMARY:${summary}`, ...(location ? [`LOCATION:${location}`] : []), ...(rule ? [rule] : []),
      'X-E2E-KEPT:yes', 'END:VEVENT']),
  'END:VCALENDAR');

async function withLaunch(name, text, body) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-e2e-file-'));
  const file = path.join(home, name);
  fs.writeFileSync(file, text);
  const own = await launch({ args: [file], settings: { theme: 'light', language: 'en' }, sql: [IDENTITY_SQL] });
  const outer = [session, driver];
  [session, driver] = [own, own.driver];
  try {
    await windowShown(driver);
    await body();
  } finally {
    [session, driver] = outer;
    const ended = await close(own);
    fs.rmSync(home, { recursive: true, force: true });
    assert.equal(ended.status, 0, `the application did not end cleanly:\n${own.output}\n${ended.log}`);
  }
}

test('a file of five events opens the preview; they go to the chosen calendar with one toast', { timeout: 120000 },
  async () => {
    await withLaunch('five.ics', FIVE, async () => {
      await until(async () => (await texts('[data-dialog="import"] li')).length === 5, 'import preview');
      assert.deepEqual(await texts('[data-dialog="import"] h2'), ['Add 5 events']);
      assert.equal(await attr('[data-dialog="import"]', 'aria-label'), 'Import events');
      const rows = await texts('[data-dialog="import"] li .sub');
      assert.match(rows[1], / · repeats$/);
      assert.match(rows[2], /^\w{3}, \w{3} 6, 2027 · Lake house$/, 'an all-day draft shows no time');
      assert.match(rows[0], / · Room 1$/);
      assert.deepEqual((await texts('[data-dialog="import"] li .ti'))[4], 'Party <b>!</b>');

      // Unticking every row disables adding; one ticked again adds one.
      for (let i = 0; i < 5; i++) await click(`[data-dialog="import"] li:nth-child(${i + 1}) input`);
      assert.equal(await js('return document.querySelector(\'[data-action="add"]\').disabled'), true);
      for (let i = 0; i < 5; i++) await click(`[data-dialog="import"] li:nth-child(${i + 1}) input`);
      assert.deepEqual(await texts('[data-action="add"]'), ['Add 5 events']);

      const work = await ok('add_local_calendar', { name: 'Work' });
      await until(async () => (await texts('[data-dialog="import"] option')).length === 2, 'new calendar listed');
      await noSeriousAxe('import preview light', '[data-dialog="import"]');
      await shot('import-light');
      await theme('dark');
      await noSeriousAxe('import preview dark', '[data-dialog="import"]');
      await shot('import-dark');
      await theme('light');
      await js(`const s = document.querySelector('[data-dialog="import"] select');
        s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true }));`, work);
      await click('[data-action="add"]');
      await until(async () => (await texts('[data-dialog="import"]')).length === 0, 'preview closed');
      const toasts = await toastWith(/events added/);
      assert.equal(toasts, '5 events added');
      assert.equal((await texts('.toast')).filter((x) => /added/.test(x)).length, 1);
      const added = await ok('instances', { from: '2027-01-01T00:00:00.000Z', to: '2027-01-10T00:00:00.000Z' });
      assert.deepEqual([...new Set(added.map((i) => i.calendarId))], [work]);
      assert.deepEqual([...new Set(added.map((i) => i.summary))].sort(),
        ['Kick-off', 'Party <b>!</b>', 'Planning', 'Retreat', 'Review']);
      // The source went back with each draft: the property no editor knows is kept.
      const exported = fs.readFileSync(await ok('export_event', { objectId: added[0].objectId }), 'utf8');
      assert.match(exported, /X-E2E-KEPT:yes/);
    });
  });

test('an invitation file among the arguments opens the invitations view', { timeout: 120000 }, async () => {
  await withLaunch('invite.ics', calendar('REQUEST', 'launch@e2e', 'Launch party', ahead(8, 17), ahead(8, 19)),
    async () => {
      await until(async () => (await attr('.win', 'data-view')) === 'invites', 'invitations view');
      await tabTitles('pending', ['Launch party']);
      assert.equal((await texts('[data-dialog="import"]')).length, 0);
    });
});
