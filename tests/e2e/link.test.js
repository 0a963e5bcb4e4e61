// The suite link through the real window: a `--link` hand-off file and a
// `zentcal:` deep link among the launch arguments, and a request of a
// sibling application on the session bus, each reaching the page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launch, close, invoke, until, windowShown, logText } = require('./harness');

const HANDED_ID = 'e2e-handed-0001';
const DAY_LINK = 'zentcal://day/2024-05-01';

let linkDir;
let session;
let driver;

// A request as a sibling application leaves it for a calendar that is not
// running: one Message in the hand-off folder, private to the user.
function writeHandoff(dir) {
  const folder = path.join(dir, 'link');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const file = path.join(folder, `${HANDED_ID}.json`);
  const message = { v: 1, id: HANDED_ID, from: 'note', action: 'calendar.create',
    payload: { title: 'Desde la nota', start: '2024-05-01', end: '2024-05-04', all_day: true } };
  fs.writeFileSync(file, JSON.stringify(message), { mode: 0o600 });
  return file;
}

async function ok(cmd, args) {
  const answer = await invoke(driver, cmd, args);
  assert.equal(answer.ok, true, `${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

before(async () => {
  linkDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-e2e-link-'));
  const handoff = writeHandoff(linkDir);
  session = await launch({ args: [DAY_LINK, '--link', handoff], env: { OSTREL_LINK_DIR: linkDir } });
  driver = session.driver;
  await windowShown(driver);
}, { timeout: 60000 });

after(async () => {
  const ended = await close(session);
  fs.rmSync(linkDir, { recursive: true, force: true });
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
  assert.deepEqual(ended.leftovers, []);
});

test('the hand-off file of --link is read, deleted and taken by the page', { timeout: 60000 }, async () => {
  assert.equal(fs.existsSync(path.join(linkDir, 'link', `${HANDED_ID}.json`)), false);
  assert.match(logText(session), /link: --link calendar\.create → ok=true/);
  // The page's start-up takes what was queued for it and opens the proposal.
  await until(async () => (await driver.executeScript(
    'return document.querySelector(".win")?.dataset.editorFrom')) === 'note', 'proposal opened');
  // 1 to 4 May with the end exclusive: the editor shows 1 to 3 May.
  const dates = await driver.executeScript(
    'return [...document.querySelectorAll(".ed .dp .field")].map((f) => f.getAttribute("aria-label"))');
  assert.match(dates[0], /^Start date: Wednesday, May 1\b/);
  assert.match(dates[1], /^End date: Friday, May 3\b/);
  assert.deepEqual(await ok('link_pending'), []);
  assert.equal(await ok('link_take', { id: HANDED_ID }), null);
  // The calendar's own manifest was written at setup.
  const manifest = JSON.parse(fs.readFileSync(path.join(linkDir, 'apps', 'calendar.json'), 'utf8'));
  assert.equal(manifest.dbus, 'com.ostrelsystems.Calendar1');
});

test('a deep link among the launch arguments reaches the page as open-link', { timeout: 60000 }, async () => {
  await driver.executeScript(
    "window.__opened = []; window.addEventListener('zentcal:open-link', (e) => window.__opened.push(e.detail));");
  // The page's own ui_ready ran before the listener existed; a reload's
  // ui_ready handles the arguments again, now with the page ready.
  await ok('ui_ready');
  const opened = await until(async () => {
    const seen = await driver.executeScript('return window.__opened;');
    return seen.length > 0 && seen;
  }, 'open-link');
  assert.deepEqual(opened, [{ day: '2024-05-01', link: DAY_LINK }]);
  // The hand-off file is gone: the second handling refuses it.
  assert.match(logText(session), /link: --link rechazado \(denied\)/);
});

test('a request on the session bus is answered and announced with link', { timeout: 60000 }, async () => {
  await driver.executeScript(
    "window.__links = []; window.addEventListener('zentcal:link', (e) => window.__links.push(e.detail));");
  const request = JSON.stringify({ v: 1, id: 'e2e-bus-0001', from: 'mail', action: 'calendar.create',
    payload: { title: 'Por el bus', start: '2024-05-02T10:00:00Z' } });
  // The server starts on a thread of its own; it may still be claiming its name.
  const reply = await until(async () => {
    const r = spawnSync('gdbus', ['call', '--session', '--dest', 'com.ostrelsystems.Calendar1',
      '--object-path', '/com/ostrelsystems/Link1', '--method', 'com.ostrelsystems.Link1.Handle', request],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: session.busAddress }, encoding: 'utf8' });
    return r.status === 0 && r.stdout;
  }, 'Handle answered');
  assert.match(reply, /"ok":true/);
  assert.match(reply, /"shown":true/);
  const links = await until(async () => {
    const seen = await driver.executeScript('return window.__links;');
    return seen.length > 0 && seen;
  }, 'link event');
  assert.deepEqual(links, [{ action: 'calendar.create', id: 'e2e-bus-0001' }]);
  // The page takes the announced request and opens it.
  await until(async () => (await driver.executeScript(
    'return document.querySelector(".win")?.dataset.editorFrom')) === 'mail', 'proposal opened');
  assert.equal(await ok('link_take', { id: 'e2e-bus-0001' }), null);
});
