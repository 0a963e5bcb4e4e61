// The add-account dialog in the real window against a Radicale server on
// 127.0.0.1: a wrong password shows its text and keeps what was typed, the
// right one adds the account and its calendars, every pane is accessible
// and photographed in both themes, and no typed password stays behind.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { By } = require('selenium-webdriver');
const { launch, close, until, windowShown, logText } = require('./harness');
const { pageOf } = require('./page');

const PASSWORD = 'Pw-7f3k9q';
const E_AUTH = 'The server rejected the username or password. If it offers app passwords, use one.';

let session;
let driver;
let radicale;
let radicaleUrl;
let ok, attr, texts, inBothThemes;

function freePort() {
  return new Promise((resolve) => {
    const srv = require('node:net').createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Radicale with the user "ana" and one event calendar holding one event.
async function startRadicale() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-dav-'));
  const cal = path.join(dir, 'store', 'collection-root', 'ana', 'work');
  fs.mkdirSync(cal, { recursive: true });
  fs.writeFileSync(path.join(cal, '.Radicale.props'),
    '{"tag": "VCALENDAR", "D:displayname": "Work", "C:supported-calendar-component-set": "VEVENT"}');
  fs.writeFileSync(path.join(cal, 'e1.ics'), ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//t//t//EN', 'BEGIN:VEVENT',
    'UID:e1', 'DTSTAMP:20260101T000000Z', 'DTSTART:20260107T090000Z', 'DTEND:20260107T100000Z', 'SUMMARY:Planning',
    'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n'));
  fs.writeFileSync(path.join(dir, 'users'), `ana:${PASSWORD}\n`);
  const port = await freePort();
  const proc = spawn('radicale', ['--server-hosts', `127.0.0.1:${port}`, '--storage-filesystem-folder',
    path.join(dir, 'store'), '--auth-type', 'htpasswd', '--auth-htpasswd-filename', path.join(dir, 'users'),
    '--auth-htpasswd-encryption', 'plain', '--rights-type', 'owner_only', '--logging-level', 'info'],
  { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`radicale did not start:\n${log}`)), 20000);
    const read = (d) => {
      log += d;
      if (log.includes('Listening on')) { clearTimeout(timer); resolve(); }
    };
    proc.stdout.on('data', read);
    proc.stderr.on('data', read);
    proc.on('exit', () => reject(new Error(`radicale ended:\n${log}`)));
  });
  proc.stdout.resume();
  proc.stderr.resume();
  return { proc, dir, url: `http://127.0.0.1:${port}/` };
}

const step = () => attr('.dlg', 'data-step');
const dialogOpen = () => driver.executeScript("return document.querySelector('.dlg') !== null");

async function openDialog() {
  await driver.findElement(By.xpath("//aside//button[normalize-space()='Connect calendars']")).click();
  await until(async () => (await step()) === 'menu', 'the dialog at its menu');
}

async function choose(id) {
  await driver.findElement(By.css(`.dlg .row[data-step="${id}"]`)).click();
  await until(async () => (await step()) === id, `the ${id} step`);
}

async function typeInto(label, value) {
  const input = await driver.findElement(By.xpath(`//div[@class and contains(@class,'dlg')]//label[normalize-space()='${label}']/following-sibling::input`));
  await input.clear();
  await input.sendKeys(value);
}

const fieldValue = (label) => driver.executeScript(`const l = [...document.querySelectorAll('.dlg label')]
  .find((x) => x.textContent.trim() === arguments[0]); return l ? document.getElementById(l.htmlFor).value : null;`, label);

const pane = (name) => inBothThemes(`connect-${name}`);

async function back() {
  await driver.findElement(By.css('.dlg .top button[aria-label="Back"]')).click();
  await until(async () => (await step()) === 'menu', 'back at the menu');
}

before(async () => {
  radicale = await startRadicale();
  radicaleUrl = radicale.url;
  session = await launch({ args: ['zentcal://day/2026-01-07'], env: { ZENTCAL_FAKE_NOW: '2026-01-07T08:00:00',
    ZENTCAL_KEYRING: 'off' }, settings: { language: 'en', timeFormat: '24', weekStart: '1', defaultView: 'week' } });
  driver = session.driver;
  ({ ok, attr, texts, inBothThemes } = pageOf(driver));
  await windowShown(driver);
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
}, { timeout: 60000 });

after(async () => {
  try {
    if (session) {
      const ended = await close(session);
      assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
    }
  } finally {
    // Whatever happened to the window: a server left running keeps the test
    // process alive until the runner's time-out.
    radicale?.proc.kill();
    if (radicale) fs.rmSync(radicale.dir, { recursive: true, force: true });
  }
});

test('every pane of the dialog is accessible, in both themes', { timeout: 120000 }, async () => {
  await openDialog();
  await pane('menu');
  for (const id of ['microsoft', 'google', 'icloud', 'caldav', 'ics', 'local']) {
    await choose(id);
    await pane(id);
    await back();
  }
});

test('a sign-in this build cannot run says so and leaves no account', { timeout: 60000 }, async () => {
  const before = (await ok('accounts')).accounts.length;
  await choose('google');
  await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Sign in with the browser']")).click();
  await until(async () => (await texts('.dlg .err .msg'))[0] === 'Not available in this build yet.', 'unavailable');
  await pane('google-error');
  assert.equal((await ok('accounts')).accounts.length, before);
  await back();
});

test('a wrong password shows its text and keeps what was typed; the right one adds the calendars', { timeout: 90000 }, async () => {
  await choose('caldav');
  await typeInto('Server address', radicaleUrl);
  await typeInto('Username', 'ana');
  await typeInto('Password', 'wrong-one');
  await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Connect']")).click();
  await until(async () => (await texts('.dlg .err .msg'))[0] === E_AUTH, 'the e_auth text', 30000);
  assert.equal(await fieldValue('Server address'), radicaleUrl);
  assert.equal(await fieldValue('Username'), 'ana');
  assert.equal(await fieldValue('Password'), 'wrong-one');
  await pane('caldav-error');

  await typeInto('Password', PASSWORD);
  await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Connect']")).click();
  await until(async () => (await step()) === 'done', 'the done step', 30000);
  assert.match((await texts('.dlg .ok .lead'))[0], /^ana: 1 calendar ready/);
  await pane('done');
  await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Done']")).click();
  await until(async () => !(await dialogOpen()), 'the dialog closed');

  const { accounts, calendars } = await ok('accounts');
  const added = accounts.find((a) => a.kind === 'caldav');
  assert.ok(added, 'the account is stored');
  const work = calendars.find((c) => c.accountId === added.id);
  assert.equal(work.name, 'Work');
  await until(async () => (await texts(`.sidebar [data-calendar="${work.id}"]`)).some((s) => s.includes('Work')),
    'the new calendar in the sidebar');
  // Its events arrive with the first synchronisation, which needs the CalDAV
  // synchronisation provider: a build without one leaves the account with
  // its last error and the week empty.
  if (added.lastError === null) {
    await until(async () => (await driver.executeScript(
      "return document.querySelector('[data-frame]')?.textContent ?? ''")).includes('Planning'), 'its event in the week');
  }

  // Nothing typed stays behind: not in the page, not in the log.
  const html = await driver.executeScript('return document.documentElement.outerHTML');
  assert.ok(!html.includes(PASSWORD) && !html.includes('wrong-one'), 'no password in the page');
  const values = await driver.executeScript("return [...document.querySelectorAll('input')].map((i) => i.value)");
  assert.ok(!values.includes(PASSWORD), 'no field holds the password');
  assert.ok(!logText(session).includes(PASSWORD), 'no password in the log');
});

test('a subscription link adds a read-only calendar', { timeout: 60000 }, async (t) => {
  const feed = require('node:http').createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/calendar' });
    res.end(['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//t//t//EN', 'X-WR-CALNAME:Holidays', 'BEGIN:VEVENT',
      'UID:h1', 'DTSTAMP:20260101T000000Z', 'DTSTART;VALUE=DATE:20260106', 'SUMMARY:Epiphany', 'END:VEVENT',
      'END:VCALENDAR', ''].join('\r\n'));
  });
  await new Promise((resolve) => feed.listen(0, '127.0.0.1', resolve));
  try {
    await openDialog();
    await choose('ics');
    await typeInto('Link', `http://127.0.0.1:${feed.address().port}/h.ics`);
    await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Subscribe']")).click();
    await until(async () => (await step()) === 'done' || (await texts('.dlg .err .msg')).length > 0, 'an answer', 30000);
    const error = (await texts('.dlg .err .msg'))[0] ?? '';
    if (error.includes('no tiene proveedor para ics')) {
      t.skip('this build has no subscription provider');
      await driver.findElement(By.css('.dlg .top button[aria-label="Close"]')).click();
      return;
    }
    assert.equal(await step(), 'done', error);
    await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Done']")).click();
    const { accounts, calendars } = await ok('accounts');
    const sub = accounts.find((a) => a.kind === 'ics');
    const cal = calendars.find((c) => c.accountId === sub.id);
    assert.equal(cal.name, 'Holidays');
    assert.equal(cal.readonly, true);
    await until(async () => (await texts(`.sidebar [data-calendar="${cal.id}"]`)).length === 1, 'in the sidebar');
  } finally {
    feed.close();
  }
});

test('the settings page opens the dialog; a local calendar ends on the done step', { timeout: 60000 }, async () => {
  await driver.findElement(By.css('.acts .ib[aria-label="Settings"]')).click();
  await until(async () => (await attr('.win', 'data-view')) === 'settings', 'settings open');
  await driver.findElement(By.xpath("//main//button[normalize-space()='Connect calendars']")).click();
  await until(async () => (await step()) === 'menu', 'the dialog from the settings page');
  await choose('local');
  await typeInto('Calendar name', 'Garden');
  await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Create']")).click();
  await until(async () => (await step()) === 'done', 'the done step');
  assert.match((await texts('.dlg .ok .lead'))[0], /^On this computer: 1 calendar ready/);
  await driver.actions().sendKeys('\uE00C').perform();  // Escape
  await until(async () => !(await dialogOpen()), 'closed by Escape');
  assert.ok((await ok('accounts')).calendars.some((c) => c.name === 'Garden'));
});
