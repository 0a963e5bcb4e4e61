// The suggestion dialog in the real window, against a stand-in of the
// suggestion service on 127.0.0.1 (named by ZENT_SUGGEST_URL): opened from
// the settings page's link, it refuses a text too short and a bad address
// with its own messages, says sent while the service takes suggestions and
// queued once it is gone (the suggestion then waits in the outbox), and is
// clean for axe in both themes.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { launch, close, until, windowShown } = require('./harness');
const { pageOf } = require('./page');

let session;
let driver;
let service;
let ok, attr, texts, emit, quiet, axeClean, shot;

// The service: takes every post with 201 and keeps its body and headers.
function startService() {
  const posts = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      posts.push({ path: req.url, agent: req.headers['user-agent'], type: req.headers['content-type'],
        body: JSON.parse(body) });
      res.writeHead(201, { 'Content-Type': 'application/json' });
      res.end('{"ok":true}');
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, posts, port: server.address().port }));
  });
}

function stopService() {
  return new Promise((resolve) => {
    service.server.close(() => resolve());
    service.server.closeAllConnections();
  });
}

const dialog = '[role="dialog"]:has([data-dialog="suggest"])';
const shown = async () => (await driver.findElements(By.css(dialog))).length > 0;

async function openDialog() {
  if ((await attr('.win', 'data-view')) !== 'settings') {
    await driver.findElement(By.css('.acts .ib[aria-label="Settings"]')).click();
    await until(async () => (await attr('.win', 'data-view')) === 'settings', 'settings open');
  }
  const link = await driver.findElement(By.xpath('//button[normalize-space(.)="Send a suggestion"]'));
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', link);
  await link.click();
  await until(shown, 'the suggestion dialog open');
  await until(async () => (await driver.executeScript('return document.activeElement?.tagName')) === 'TEXTAREA',
    'the text area focused');
}

async function fill(text, email) {
  const area = await driver.findElement(By.css(`${dialog} textarea`));
  await area.clear();
  if (text) await area.sendKeys(text);
  const field = await driver.findElement(By.css(`${dialog} input[type="email"]`));
  await field.clear();
  if (email) await field.sendKeys(email);
}

const send = () => driver.findElement(By.css(`${dialog} [data-action="send"]`)).click();
const errorLine = () => until(async () => (await texts(`${dialog} .err`))[0], 'an error line');
const toastSays = (want) => until(async () => (await texts('.toast')).some((t) => t.includes(want)), `toast ${want}`);

before(async () => {
  service = await startService();
  session = await launch({
    env: { ZENTCAL_FAKE_NOW: '2026-01-07T10:00:00', ZENT_SUGGEST_URL: `http://127.0.0.1:${service.port}/api/app/v1/sugerencias` },
    settings: { language: 'en' },
  });
  driver = session.driver;
  ({ ok, attr, texts, emit, quiet, axeClean, shot } = pageOf(driver));
  await windowShown(driver);
  await until(async () => (await attr('.win', 'data-ready')) === 'true', 'page ready');
}, { timeout: 60000 });

after(async () => {
  if (service?.server.listening) await stopService();
  const ended = await close(session);
  assert.equal(ended.quitError, null);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

test('the dialog shows the application and system, and is clean for axe in both themes', { timeout: 60000 }, async () => {
  await openDialog();
  assert.deepEqual(await texts(`${dialog} h2`), ['Send a suggestion']);
  assert.equal(await attr(`${dialog} [role="radiogroup"]`, 'aria-label'), 'Send a suggestion');
  assert.deepEqual(await texts(`${dialog} .opt`), ['Idea', 'Something’s wrong']);
  assert.equal(await attr(`${dialog} textarea`, 'placeholder'), 'What would make Zumbrel Calendar better for you?');
  const info = await ok('suggest_info');
  assert.equal(info.version, '0.1.11');
  await until(async () => (await texts(`${dialog} .auto`))[0]?.includes(`(${info.version})`), 'version shown');
  assert.ok((await texts(`${dialog} .auto`))[0].includes(info.os), 'the system shown');
  await driver.findElement(By.css(`${dialog} .opt:nth-child(2)`)).click();
  assert.equal(await attr(`${dialog} textarea`, 'placeholder'), 'What happened, and what did you expect?');
  await driver.findElement(By.css(`${dialog} .opt:nth-child(1)`)).click();
  await fill('The week view could show the week number', 'me@example.org');
  for (const theme of ['light', 'dark']) {
    await emit('settings', { ...(await ok('settings_get')), theme });
    await until(async () => (await attr('html', 'data-theme')) === theme, theme);
    await quiet();
    await axeClean(`suggestion dialog, ${theme}`);
    await shot(`suggest-${theme}`);
  }
  await emit('settings', await ok('settings_get'));
  // Cancel closes it and forgets what was typed.
  await driver.findElement(By.xpath(`//*[@role="dialog"]//button[normalize-space(.)="Cancel"]`)).click();
  await until(async () => !(await shown()), 'closed by Cancel');
  assert.equal(service.posts.length, 0);
});

test('a text too short and a bad address show their messages and send nothing', { timeout: 30000 }, async () => {
  await openDialog();
  await fill('  ab  ', '');
  await send();
  assert.equal(await errorLine(), 'Write a little more');
  await fill('A year view, please', 'me@example.o');
  await send();
  await until(async () => (await texts(`${dialog} .err`))[0] === 'Check the email address', 'bad address message');
  assert.equal(await attr(`${dialog} input[type="email"]`, 'aria-invalid'), 'true');
  assert.equal(await attr(`${dialog} textarea`, 'aria-invalid'), 'false');
  await quiet();
  await shot('suggest-error');
  assert.equal(service.posts.length, 0);
  assert.ok(await shown(), 'the dialog stays open');
});

test('with the service there the suggestion is sent', { timeout: 30000 }, async () => {
  if (!(await shown())) await openDialog();
  await fill('  A year view, please ', ' me@example.org ');
  await send();
  await toastSays('Thank you, we\'ve received it');
  await until(async () => !(await shown()), 'closed after sending');
  assert.equal(service.posts.length, 1);
  const [post] = service.posts;
  assert.equal(post.path, '/api/app/v1/sugerencias');
  assert.equal(post.agent, 'Zumbrel Calendar');
  assert.equal(post.type, 'application/json');
  assert.deepEqual({ ...post.body, id: undefined, so: undefined }, {
    app: 'calendar', correo: 'me@example.org', id: undefined, idioma: 'en', prueba: false, so: undefined,
    texto: 'A year view, please', tipo: 'sugerencia', version: '0.1.11' });
  assert.match(post.body.id, /^[0-9a-f]{32}$/);
  assert.equal(fs.existsSync(path.join(session.dataDir, 'suggestions', 'outbox.json')), false);
});

test('with the service gone it is queued in the outbox', { timeout: 60000 }, async () => {
  await stopService();
  await openDialog();
  await driver.findElement(By.css(`${dialog} .opt:nth-child(2)`)).click();
  await fill('It closes when I press Ctrl+S', '');
  await send();
  await toastSays('No connection: it will be sent automatically later');
  await until(async () => !(await shown()), 'closed after queueing');
  const outbox = path.join(session.dataDir, 'suggestions', 'outbox.json');
  const queued = JSON.parse(fs.readFileSync(outbox, 'utf8'));
  assert.equal(queued.length, 1);
  assert.equal(queued[0].tipo, 'fallo');
  assert.equal(queued[0].texto, 'It closes when I press Ctrl+S');
  assert.equal('correo' in queued[0], false);
  assert.equal(fs.statSync(outbox).mode & 0o777, 0o600);
});
