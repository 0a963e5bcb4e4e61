// The Google sign-in of the add-account dialog in the real window, against
// the fake authorization server and Calendar API on 127.0.0.1 (the program
// ZC_E2E_GOOGLE_SERVICE). The application under test is the one built to
// sign in there, whose "browser" approves the page or, when the service only
// shows it, leaves it alone: an approved sign-in adds the account with its
// calendars and events; a cancelled one, from the waiting row or by closing
// the dialog, ends the sign-in and leaves no account. No code, token or
// secret reaches the log or the page.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { By } = require('selenium-webdriver');
const { launch, close, until, windowShown, logText } = require('./harness');
const { pageOf } = require('./page');

const SIGN_IN = "//div[contains(@class,'dlg')]//button[normalize-space()='Sign in with the browser']";

let session;
let driver;
let service;
let ok, attr, texts, inBothThemes;

// The fake services: their description, then one answer per command.
async function startService() {
  const proc = spawn(process.env.ZC_E2E_GOOGLE_SERVICE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: proc.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error('the fake Google service ended');
    return JSON.parse(value);
  };
  const description = await next();
  return {
    proc,
    description,
    async tell(command) {
      proc.stdin.write(`${command}\n`);
      return next();
    },
  };
}

const step = () => attr('.dlg', 'data-step');
const dialogOpen = () => driver.executeScript("return document.querySelector('.dlg') !== null");
const waiting = () => driver.executeScript("return document.querySelector('.dlg .wait') !== null");
const signInButton = () => driver.executeScript(`return document.evaluate(arguments[0], document, null,
  XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`, SIGN_IN);

async function openGoogle() {
  await driver.findElement(By.xpath("//aside//button[normalize-space()='Connect calendars']")).click();
  await until(async () => (await step()) === 'menu', 'the dialog at its menu');
  await driver.findElement(By.css('.dlg .row[data-step="google"]')).click();
  await until(async () => (await step()) === 'google', 'the Google step');
}

const pane = (name) => inBothThemes(`connect-${name}`);

// Whether something still listens where the sign-in waited for the browser.
function listening(address) {
  const { hostname, port } = new URL(address);
  return new Promise((resolve) => {
    const socket = net.connect({ host: hostname, port: Number(port) });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// A sign-in started and left waiting at the service's page; gives the
// loopback address it waits on.
async function startWaitingSignIn() {
  const seen = (await service.tell('stay')).authorizations;
  await driver.findElement(By.xpath(SIGN_IN)).click();
  let redirect = '';
  await until(async () => {
    const now = await service.tell('state');
    redirect = now.lastRedirect;
    return now.authorizations > seen;
  }, 'the browser at the authorization page', 30000);
  await until(waiting, 'the waiting row');
  assert.equal(await listening(redirect), true, 'the sign-in listens for the browser');
  return redirect;
}

before(async () => {
  service = await startService();
  session = await launch({
    args: ['zentcal://day/2026-01-05'],
    env: {
      ZENTCAL_TEST_GOOGLE: JSON.stringify(service.description),
      ZENTCAL_FAKE_NOW: '2026-01-05T08:00:00',
      ZENTCAL_KEYRING: 'off',
      // every line the sign-in writes, so that none may carry a secret
      ZENTCAL_LOG: 'debug',
    },
    settings: { language: 'en', timeFormat: '24', weekStart: '1', defaultView: 'week' },
  });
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
    // However the window ended: the service left running would keep this
    // test process alive until the runner's time-out.
    if (service && service.proc.exitCode === null && service.proc.signalCode === null) {
      const gone = new Promise((resolve) => service.proc.once('exit', resolve));
      service.proc.stdin.end();
      await gone;
    }
  }
});

test('an approved Google sign-in adds the account, its calendars and their events', { timeout: 120000 }, async () => {
  await openGoogle();
  await pane('google');
  await service.tell('approve');
  await driver.findElement(By.xpath(SIGN_IN)).click();
  await until(async () => (await step()) === 'done' || (await texts('.dlg .err .msg')).length > 0, 'an answer', 60000);
  assert.deepEqual(await texts('.dlg .err .msg'), []);
  assert.match((await texts('.dlg .ok .lead'))[0], /^ana@example\.com: 2 calendars ready/);
  await pane('google-done');
  await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//button[normalize-space()='Done']")).click();
  await until(async () => !(await dialogOpen()), 'the dialog closed');

  const { accounts, calendars } = await ok('accounts');
  const google = accounts.filter((a) => a.kind === 'google');
  assert.equal(google.length, 1);
  assert.equal(google[0].email, 'ana@example.com');
  assert.deepEqual(google[0].config, { name: 'Ana Pérez' });
  assert.equal(google[0].lastError, null, 'the first synchronisation went through');
  const mine = calendars.filter((c) => c.accountId === google[0].id).map((c) => c.name).sort();
  assert.deepEqual(mine, ['Ana Pérez', 'Team']);
  for (const c of calendars.filter((x) => x.accountId === google[0].id)) {
    await until(async () => (await texts(`.sidebar [data-calendar="${c.id}"]`)).some((s) => s.includes(c.name)),
      `${c.name} in the sidebar`);
  }
  await until(async () => (await driver.executeScript(
    "return document.querySelector('[data-frame]')?.textContent ?? ''")).includes('Design review'), 'its event in the week');

  const seen = await service.tell('state');
  assert.equal(seen.problems, '', 'the sign-in kept the services\' rules');
  assert.equal(seen.tokenRequests, 1);
});

test('cancelling a waiting sign-in returns to its button; closing the dialog ends one too', { timeout: 120000 }, async () => {
  const before = (await ok('accounts')).accounts;
  await openGoogle();
  const first = await startWaitingSignIn();
  await pane('google-waiting');
  await driver.findElement(By.xpath("//div[contains(@class,'dlg')]//div[contains(@class,'wait')]//button[normalize-space()='Cancel']")).click();
  await until(async () => !(await waiting()) && (await signInButton()), 'the sign-in button back');
  assert.equal(await step(), 'google');
  assert.deepEqual(await texts('.dlg .err .msg'), [], 'a cancelled sign-in shows no error');
  await until(async () => !(await listening(first)), 'the sign-in stopped listening');

  const second = await startWaitingSignIn();
  await driver.actions().sendKeys('\uE00C').perform();  // Escape
  await until(async () => !(await dialogOpen()), 'the dialog closed by Escape');
  await until(async () => !(await listening(second)), 'the closed dialog\'s sign-in stopped listening');

  assert.deepEqual((await ok('accounts')).accounts, before, 'no account added');
  assert.equal((await service.tell('state')).tokenRequests, 1, 'no code was exchanged');
});

test('no code, token or secret of the sign-in reaches the log or the page', async () => {
  const { secrets } = await service.tell('state');
  assert.ok(secrets.length > 4, 'the services handed out codes and tokens');
  const log = logText(session);
  assert.ok(log.length > 0, 'the application logged');
  const html = await driver.executeScript('return document.documentElement.outerHTML');
  for (const secret of secrets) {
    assert.ok(!log.includes(secret), 'a secret in the log');
    assert.ok(!html.includes(secret), 'a secret in the page');
  }
});

test('quitting while a sign-in waits for the browser ends the application', { timeout: 60000 }, async () => {
  await openGoogle();
  const waitingOn = await startWaitingSignIn();
  const ended = await close(session);
  session = null;
  assert.equal(ended.status, 0, `the application did not end by itself:\n${ended.log}`);
  assert.deepEqual(ended.leftovers, []);
  assert.equal(await listening(waitingOn), false);
});
