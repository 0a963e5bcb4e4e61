// The event commands through the real window and bridge, as the page calls
// them: create, list, change and delete by each scope, undo, restore from
// the trash,
// and a read-only calendar that refuses without announcing a change.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, close, invoke, windowShown, settled } = require('./harness');

// A read-only calendar of the local account and one event in the trash,
// stored before the application starts.
const TRASHED = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'BEGIN:VEVENT', 'UID:e2e-trashed', 'DTSTAMP:20260101T000000Z',
  'DTSTART:20260109T120000Z', 'DURATION:PT1H', 'SUMMARY:Recuperada', 'END:VEVENT', 'END:VCALENDAR', '',
].join('\r\n');
const SEED = [
  "INSERT INTO calendars(id, account_id, remote_id, name, readonly, position) VALUES ('local:ro', 'local', 'ro', 'Festivos', 1, 1)",
  `INSERT INTO trash(calendar_id, uid, summary, ics, deleted_at, reason) VALUES ('local:personal', 'e2e-trashed', 'Recuperada', '${TRASHED}', CAST(strftime('%s', 'now') AS INTEGER) - 60, 'deleted')`,
];
const WINDOW = { from: '2026-01-05T00:00:00.000Z', to: '2026-01-12T00:00:00.000Z' };

let session;
let driver;

before(async () => {
  session = await launch({ sql: SEED });
  driver = session.driver;
  await windowShown(driver);
  await driver.executeScript(
    "window.__changed = []; window.addEventListener('zentcal:changed', (e) => window.__changed.push(e.detail));");
}, { timeout: 60000 });

after(async () => {
  const ended = await close(session);
  assert.equal(ended.quitError, null);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
  assert.deepEqual(ended.leftovers, []);
});

// The `changed` events the page has received since the last call.
// The `changed` events the commands sent since the last look. The
// background synchronisation loop also sends `changed` with `why` "sync"
// after each pass (with no accounts to synchronise, too): those are not the
// commands' and are left out.
async function changedSinceLastLook() {
  await settled(driver);
  const seen = await driver.executeScript('const seen = window.__changed; window.__changed = []; return seen;');
  return seen.filter((event) => event.why !== 'sync');
}

async function ok(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

async function titles() {
  return (await ok('instances', WINDOW)).map((i) => i.summary);
}

function draft(fields) {
  return { calendarId: 'local:personal', location: '', description: '', allDay: false, tzid: 'UTC', rrule: null,
    alarms: [], attendees: [], free: false, ...fields };
}

test('create, list, update and delete by scope, undo and restore', { timeout: 60000 }, async () => {
  const created = await ok('event_create', { draft: draft({
    summary: 'Diario', start: '2026-01-05T08:00:00', end: '2026-01-05T08:30:00', rrule: 'FREQ=DAILY;COUNT=4',
  }) });
  assert.equal(typeof created.journal, 'number');
  assert.equal(typeof created.objectId, 'number');
  assert.deepEqual(await changedSinceLastLook(), [{ why: 'local' }]);

  let list = await ok('instances', WINDOW);
  assert.deepEqual(list.map((i) => [i.summary, i.start, i.recurring]), [
    ['Diario', '2026-01-05T08:00:00Z', true], ['Diario', '2026-01-06T08:00:00Z', true],
    ['Diario', '2026-01-07T08:00:00Z', true], ['Diario', '2026-01-08T08:00:00Z', true],
  ]);

  // "this": the second occurrence only, through the detail the editor opens.
  const second = list[1];
  const opened = await ok('detail', { objectId: second.objectId, rid: second.recurrenceId });
  assert.deepEqual(opened.recurrenceId, second.recurrenceId);
  assert.equal(opened.draft.start, '2026-01-06T08:00:00');
  const one = await ok('event_update', { objectId: second.objectId, rid: second.recurrenceId, scope: 'this',
    draft: { ...opened.draft, summary: 'Martes' } });
  assert.equal(typeof one, 'number');
  assert.deepEqual(await titles(), ['Diario', 'Martes', 'Diario', 'Diario']);

  // "following": from the third one on.
  list = await ok('instances', WINDOW);
  const third = list[2];
  const cut = await ok('detail', { objectId: third.objectId, rid: third.recurrenceId });
  await ok('event_update', { objectId: third.objectId, rid: third.recurrenceId, scope: 'following',
    draft: { ...cut.draft, summary: 'Desde el miércoles' } });
  assert.deepEqual(await titles(), ['Diario', 'Martes', 'Desde el miércoles', 'Desde el miércoles']);

  // "all": the first series, then undo of that change alone.
  const whole = await ok('detail', { objectId: created.objectId, rid: null });
  const all = await ok('event_update', { objectId: created.objectId, rid: null, scope: 'all',
    draft: { ...whole.draft, summary: 'Serie' } });
  assert.equal((await titles())[0], 'Serie');
  assert.equal(await ok('undo', { journal: all }), null);
  assert.deepEqual(await titles(), ['Diario', 'Martes', 'Desde el miércoles', 'Desde el miércoles']);
  assert.deepEqual(await invoke(driver, 'undo', { journal: all }), { ok: false, error: 'nada que deshacer' });
  assert.deepEqual(await changedSinceLastLook(), [{ why: 'local' }, { why: 'local' }, { why: 'local' }, { why: 'local' }]);

  // Deletion: one occurrence, undone; then the whole first series, which
  // goes to the trash.
  list = await ok('instances', WINDOW);
  const gone = await ok('event_delete', { objectId: list[0].objectId, rid: list[0].recurrenceId, scope: 'this' });
  assert.equal(typeof gone, 'number');
  assert.deepEqual(await titles(), ['Martes', 'Desde el miércoles', 'Desde el miércoles']);
  assert.equal(await ok('undo', { journal: gone }), null);
  assert.deepEqual(await titles(), ['Diario', 'Martes', 'Desde el miércoles', 'Desde el miércoles']);
  await ok('event_delete', { objectId: created.objectId, rid: null, scope: 'all' });
  assert.deepEqual(await titles(), ['Desde el miércoles', 'Desde el miércoles']);
  assert.equal((await changedSinceLastLook()).length, 3);

  // The trash, newest first: restored into its calendar, then empty.
  const trash = await ok('trash_list');
  assert.deepEqual(trash.map((t) => [t.uid, t.reason, t.calendarId]),
    [[whole.uid, 'deleted', 'local:personal'], ['e2e-trashed', 'deleted', 'local:personal']]);
  for (const item of trash) assert.equal(await ok('trash_restore', { id: item.id }), null);
  assert.deepEqual(await titles(), ['Diario', 'Martes', 'Desde el miércoles', 'Desde el miércoles', 'Recuperada']);
  assert.deepEqual(await ok('trash_list'), []);
  assert.deepEqual(await invoke(driver, 'trash_restore', { id: trash[0].id }),
    { ok: false, error: 'no está en la papelera' });
  assert.deepEqual(await changedSinceLastLook(), [{ why: 'local' }, { why: 'local' }]);
});

test('a read-only calendar answers exactly "readonly" and announces nothing', { timeout: 30000 }, async () => {
  await changedSinceLastLook();
  const answer = await invoke(driver, 'event_create', { draft: draft({
    calendarId: 'local:ro', summary: 'No', start: '2026-01-06T09:00:00', end: '2026-01-06T10:00:00',
  }) });
  assert.deepEqual(answer, { ok: false, error: 'readonly' });
  await ok('trash_list');  // one more round trip: an event sent before it has arrived by now
  assert.deepEqual(await changedSinceLastLook(), []);
});

test('arguments are decoded before any body runs', { timeout: 30000 }, async () => {
  assert.deepEqual(await invoke(driver, 'instances', { from: '2026-01-05', to: WINDOW.to }), { ok: false,
    error: 'invalid args `from` for command `instances`: no es una fecha y hora RFC 3339 con zona: 2026-01-05' });
  assert.deepEqual(await invoke(driver, 'event_update', { objectId: 1, scope: 'this' }),
    { ok: false, error: 'command event_update missing required key draft' });
  assert.deepEqual(await invoke(driver, 'search', { q: ' x ' }), { ok: true, value: [] });
  assert.deepEqual(await changedSinceLastLook(), []);
});
