// The update section of the settings page in the real window, against a
// feed served on 127.0.0.1 and signed with the build tree's throwaway key
// (the application under test trusts that key alone): "up to date", then,
// once the feed offers a newer version, "available" with its release notes
// as text, and the shell's toast that announces it once.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const { By } = require('selenium-webdriver');
const { launch, close, until, windowShown } = require('./harness');
const { pageOf } = require('./page');

const KEY = crypto.createPrivateKey(fs.readFileSync(process.env.ZC_E2E_UPDATE_KEY));
const PREFIX = 'ZUMBRELCALENDAR-UPDATE1\n';

// The envelope the maker publishes for `manifest`, signed as it signs it.
function signedFeed(manifest) {
  const payload = Buffer.from(JSON.stringify(manifest));
  const signature = crypto.sign(null, Buffer.concat([Buffer.from(PREFIX), payload]), KEY);
  return JSON.stringify({ format: 1, key: 'c1', payload: payload.toString('base64'),
    signature: signature.toString('base64'), urls: { deb: 'pkg/zumbrelcalendar_0.2.0_amd64.deb' } });
}

const release = (version, notes) => ({ format: 1, app: 'com.ostrelsystems.calendar', version,
  notes, downloads: { deb: { sha256: 'ab'.repeat(32), size: 1572864 } }, page: 'https://example.org/0.2.0' });

let feed = signedFeed(release('0.1.11', { en: 'This version.' }));
let feedHits = 0;
const server = http.createServer((req, res) => {
  feedHits += 1;
  res.writeHead(req.url === '/v1/stable.json' ? 200 : 404, { 'Content-Type': 'application/json' });
  res.end(req.url === '/v1/stable.json' ? feed : '');
});

let session;
let driver;
let ok, attr, texts, quiet, axeClean, shot;

const about = (css = '') => `#about ${css}`;
const updateState = () => attr(about('[data-update]'), 'data-update');
const toasts = () => texts('.toast .text');

async function clickCheck() {
  const button = await driver.findElement(By.xpath("//section[@id='about']//button[contains(., 'Check for updates')]"));
  await button.click();
}

async function shots(name) {
  for (const theme of ['light', 'dark']) {
    await ok('settings_set', { patch: { theme } });
    await until(async () => (await attr('html', 'data-theme')) === theme, theme);
    await driver.executeScript("document.getElementById('about').scrollIntoView()");
    await quiet();
    await axeClean(`${name}, ${theme}`);
    await shot(`${name}-${theme}`);
  }
}

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  session = await launch({
    env: {
      ZENTCAL_UPDATE_FEED: `http://127.0.0.1:${server.address().port}/v1/stable.json`,
      ZENTCAL_INSTALL_KIND: 'deb',
      // the daily schedule stays out of the way: every check here is the test's
      ZENTCAL_UPDATE_FIRST_SECS: '99999999',
    },
    settings: { language: 'en', theme: 'light' },
  });
  driver = session.driver;
  ({ ok, attr, texts, quiet, axeClean, shot } = pageOf(driver));
  await windowShown(driver);
}, { timeout: 60000 });

after(async () => {
  server.close();
  const ended = await close(session);
  assert.equal(ended.quitError, null);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
});

test('the settings page says up to date against the feed', { timeout: 60000 }, async () => {
  const overview = await ok('update_state');
  assert.deepEqual(overview, { kind: 'deb', lastCheck: null, state: { state: 'idle' } });
  await driver.findElement(By.css('.acts .ib[aria-label="Settings"]')).click();
  await until(async () => (await attr('.win', 'data-view')) === 'settings', 'settings open');
  await clickCheck();
  await until(async () => (await updateState()) === 'upToDate', 'up to date');
  assert.equal(feedHits, 1);
  const status = (await texts(about('.status')))[0];
  assert.match(status, /^You have the latest version · checked /);
  const stored = await ok('settings_get');
  assert.equal(typeof stored.lastUpdateCheck, 'number');
  assert.equal(stored.uiLang, 'en');
  await shots('updates-uptodate');
});

test('a newer version in the feed is shown as available with its notes as text', { timeout: 60000 }, async () => {
  feed = signedFeed(release('0.2.0', { en: 'Faster search.\n<b>A new week view.</b>', 'es-ES': 'Búsqueda más rápida.' }));
  await ok('settings_set', { patch: { theme: 'light' } });
  await clickCheck();
  await until(async () => (await updateState()) === 'available', 'available');
  assert.deepEqual(await texts(about('.offer .head .title')), ['Version 0.2.0 is available']);
  const notes = await driver.executeScript(`const el = document.querySelector('#about .upd-notes');
    return { text: el.textContent, tags: el.children.length, space: getComputedStyle(el).whiteSpace,
      lines: el.getClientRects()[0].height > 1.5 * parseFloat(getComputedStyle(el).lineHeight) };`);
  assert.deepEqual(notes, { text: 'Faster search.\n<b>A new week view.</b>', tags: 0, space: 'pre-line', lines: true });
  assert.match((await texts(about('.offer')))[0], /1\.5 MB/);
  assert.match((await texts(about('.offer')))[0], /Install and restart/);
  // on the settings page itself the toast stays away
  assert.deepEqual(await toasts(), []);
  await shots('updates-available');
});

test('the shell announces the new version once, outside the settings page', { timeout: 60000 }, async () => {
  await ok('settings_set', { patch: { theme: 'light' } });
  await driver.executeScript('document.activeElement?.blur()');
  await driver.actions().sendKeys('w').perform();
  await until(async () => (await attr('.win', 'data-view')) === 'week', 'week view');
  // a check from elsewhere (as the daily schedule makes) reaches the page as `update` events
  assert.equal((await ok('update_check', { lang: 'en' })).state, 'available');
  await until(async () => (await toasts()).includes('Zumbrel Calendar 0.2.0 is available'), 'the toast');
  assert.ok(await driver.findElement(By.css('.acts .ib[aria-label="Settings"] .dot')));
  await ok('update_check', { lang: 'en' });
  await ok('update_check', { lang: 'en' });
  await quiet();
  assert.deepEqual((await toasts()).filter((t) => t.includes('0.2.0')), ['Zumbrel Calendar 0.2.0 is available']);
  // its action opens the settings page on the same state
  await driver.findElement(By.xpath("//div[contains(@class,'toast')]//button[normalize-space()='See']")).click();
  await until(async () => (await attr('.win', 'data-view')) === 'settings', 'settings from the toast');
  await until(async () => (await updateState()) === 'available', 'still available');
});
