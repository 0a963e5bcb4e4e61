// Import, invitation and export through the real window and bridge: an
// .ics file read with import_ics_file and created with import_add (the
// whole series, overrides and exceptions included), an invitation file
// answered with respond (a task on the runtime), and the imported event
// exported to the download folder and read back.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, close, invoke, windowShown } = require('./harness');

const lines = (...l) => [...l, ''].join('\r\n');
const SERIES = lines(
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Otro//Otro//ES',
  'BEGIN:VEVENT', 'UID:e2e-serie@example.org', 'DTSTAMP:20260101T000000Z',
  'DTSTART:20260105T090000Z', 'DTEND:20260105T100000Z', 'RRULE:FREQ=DAILY;COUNT=5',
  'EXDATE:20260106T090000Z', 'RDATE:20260110T090000Z', 'SUMMARY:Serie importada',
  'X-OTRO-PROPIEDAD:se conserva', 'END:VEVENT',
  'BEGIN:VEVENT', 'UID:e2e-serie@example.org', 'DTSTAMP:20260101T000000Z', 'RECURRENCE-ID:20260107T090000Z',
  'DTSTART:20260107T150000Z', 'DTEND:20260107T160000Z', 'SUMMARY:Serie movida', 'END:VEVENT',
  'END:VCALENDAR');
const INVITE = lines(
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'METHOD:REQUEST', 'PRODID:-//Otro//Otro//ES',
  'BEGIN:VEVENT', 'UID:e2e-invite@example.org', 'DTSTAMP:20260101T000000Z',
  'DTSTART:20300107T100000Z', 'DTEND:20300107T110000Z', 'SUMMARY:Comité',
  'ORGANIZER;CN=Org:mailto:org@example.org', 'ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:yo@example.org',
  'END:VEVENT', 'END:VCALENDAR');
const WEEK = { from: '2026-01-05T00:00:00.000Z', to: '2026-01-12T00:00:00.000Z' };

let session;
let driver;

async function ok(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

before(async () => {
  session = await launch({ sql: ["INSERT OR REPLACE INTO settings(key, value) VALUES ('identities', 'yo@example.org')"] });
  driver = session.driver;
  await windowShown(driver);
}, { timeout: 60000 });

after(async () => {
  const ended = await close(session);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
  assert.deepEqual(ended.leftovers, []);
});

test('an imported file becomes the whole series and exports as it came', { timeout: 60000 }, async () => {
  const file = path.join(session.home, 'serie.ics');
  fs.writeFileSync(file, SERIES);
  const preview = await ok('import_ics_file', { path: file });
  assert.equal(preview.kind, 'events');
  assert.equal(preview.count, 1);
  assert.equal(await ok('import_add', { drafts: preview.events, calendarId: 'local:personal' }), 1);

  const listed = (await ok('instances', WEEK)).map((i) => `${i.start} ${i.summary}`);
  assert.deepEqual(listed, [
    '2026-01-05T09:00:00Z Serie importada', '2026-01-07T15:00:00Z Serie movida',
    '2026-01-08T09:00:00Z Serie importada', '2026-01-09T09:00:00Z Serie importada',
    '2026-01-10T09:00:00Z Serie importada',
  ]);

  const objectId = (await ok('instances', WEEK))[0].objectId;
  const written = await ok('export_event', { objectId });
  assert.equal(written, path.join(session.home, 'Downloads', 'e2e-serieexampleorg.ics'));
  const text = fs.readFileSync(written, 'utf8');
  for (const kept of ['UID:e2e-serie@example.org', 'EXDATE:20260106T090000Z', 'RDATE:20260110T090000Z',
    'RECURRENCE-ID:20260107T090000Z', 'X-OTRO-PROPIEDAD:se conserva']) {
    assert.ok(text.includes(kept), `${kept} missing from\n${text}`);
  }
});

test('an invitation file is kept, answered on the runtime and copied', { timeout: 60000 }, async () => {
  const file = path.join(session.home, 'invite.ics');
  fs.writeFileSync(file, INVITE);
  const preview = await ok('import_ics_file', { path: file });
  assert.equal(preview.kind, 'invite');
  const pending = await ok('invitations', { includeAnswered: false });
  assert.deepEqual(pending.map((v) => [v.id, v.summary, v.state]), [[`inv:${preview.inviteId}`, 'Comité', 'pending']]);

  const answer = await ok('respond', { inviteId: pending[0].id, partstat: 'accepted', comment: '', addTo: null });
  assert.equal(answer.outcome.viaProvider, false);
  assert.equal(answer.outcome.organizer, 'org@example.org');
  assert.match(answer.outcome.replyIcs, /METHOD:REPLY/);
  assert.equal(answer.mailInstalled, false);
  assert.deepEqual(await ok('invitations', { includeAnswered: false }), []);
  const copy = await ok('instances', { from: '2030-01-07T00:00:00.000Z', to: '2030-01-08T00:00:00.000Z' });
  assert.deepEqual(copy.map((i) => [i.summary, i.myPartstat]), [['Comité', 'accepted']]);
});
