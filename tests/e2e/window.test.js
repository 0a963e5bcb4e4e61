// The real application's main window through WebKitWebDriver: shown after
// ui_ready, commands and events through the bridge, the view's policy and a
// screenshot. The e2e_ commands are the ones a process started with
// --automation answers (desktop/src/window/automation.h). Each test has a session
// of its own: its own data folder, HOME and session bus.
'use strict';
const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { By } = require('selenium-webdriver');
const { launch, close, invoke, until, windowShown, settled, logText } = require('./harness');
const { decodePng } = require('./png');

let session;
let driver;

beforeEach(async () => {
  session = await launch();
  driver = session.driver;
}, { timeout: 40000 });

afterEach(async () => {
  const ended = await close(session);
  assert.equal(ended.quitError, null);
  assert.equal(ended.status, 0, `the application did not end cleanly:\n${session.output}\n${ended.log}`);
  assert.deepEqual(ended.leftovers, []);
  // Closed by the session: the geometry was saved on the way out.
  assert.equal(ended.settings.window.maximized, false);
});

test('the window is shown after ui_ready with the embedded page', { timeout: 60000 }, async () => {
  const state = await windowShown(driver);
  assert.equal(state.hiddenUntilReady, true);
  assert.equal(state.title, 'Zumbrel Calendar');
  assert.equal(state.uri, 'app://localhost/index.html');
  assert.equal(state.decorated, true);
  assert.equal(state.background, '#F4F2EFFF');
  assert.deepEqual([state.w, state.h], [1360, 860]);

  assert.equal(await driver.getTitle(), 'Zumbrel Calendar');
  const root = await driver.executeScript(
    'const h = document.documentElement; return [h.lang, h.dataset.app, document.querySelectorAll("#app").length]');
  assert.deepEqual(root, ['en', 'calendar', 1]);
  assert.equal(await driver.findElement(By.css('#app .tbar .name')).getText(), 'Zumbrel Calendar');
  assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');

  // The stylesheet and the four fonts came through the scheme with types
  // the view accepts (a wrong type for a stylesheet or font is refused).
  const fonts = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all([400, 500, 600, 700].map((w) => document.fonts.load(w + ' 16px Inter')))
      .then((sets) => done(sets.map((s) => s.length)), (e) => done(String(e)));`);
  assert.deepEqual(fonts, [1, 1, 1, 1]);
  assert.equal(await driver.executeScript('return getComputedStyle(document.documentElement).fontFamily'),
    'Inter, system-ui, sans-serif');
});

test('commands round-trip through the bridge', { timeout: 60000 }, async () => {
  assert.deepEqual(await invoke(driver, 'ui_ready'), { ok: true, value: null });
  // Arguments out and the answer back, given on a worker thread and
  // marshalled back to the main thread.
  const payload = { text: 'año ✓ "quoted" \u2028', n: 42, nested: { list: [1, null, true] } };
  assert.deepEqual(await invoke(driver, 'e2e_emit_from_worker', { name: 'echo', payload }),
    { ok: true, value: { name: 'echo', payload, emitted: true } });
  assert.deepEqual(await invoke(driver, 'event_created'), { ok: false, error: 'Command event_created not found' });
  assert.deepEqual(await invoke(driver, 'plugin:nothing|here'),
    { ok: false, error: 'Command plugin:nothing|here not found' });
  assert.deepEqual(await invoke(driver, 'plugin:window|is_maximized'), { ok: true, value: false });

  // Malformed requests are answered, not dropped.
  const raw = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const post = (m) => window.webkit.messageHandlers.invoke.postMessage(m).then((t) => JSON.parse(t));
    Promise.all([post('not json'), post(JSON.stringify({ cmd: 'ui_ready', args: [1] })), post({ cmd: 'ui_ready' })])
      .then(done, (e) => done(String(e)));`);
  assert.deepEqual(raw, [
    { ok: false, error: 'petición no válida' },
    { ok: false, error: 'command ui_ready expected a JSON object of arguments' },
    { ok: false, error: 'petición no válida' },
  ]);

  // The front end's own transport resolves with the value, rejects with the text.
  const viaBridge = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const invoke = async (cmd, args) => {
      const a = JSON.parse(await window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args })));
      if (a.ok) return a.value; throw a.error;
    };
    invoke('ui_ready', {}).then((v) => invoke('no_such', {}).then(() => done('resolved'), (e) => done([v, e])));`);
  assert.deepEqual(viaBridge, [null, 'Command no_such not found']);
});

test('an event emitted from a worker thread reaches the page', { timeout: 60000 }, async () => {
  await driver.executeScript(`
    window.__seen = [];
    window.addEventListener('zentcal:changed', (e) => window.__seen.push(e.detail));`);
  const payload = { why: 'local', text: 'évènement' };
  assert.deepEqual(await invoke(driver, 'e2e_emit_from_worker', { name: 'changed', payload }),
    { ok: true, value: { name: 'changed', payload, emitted: true } });
  // The background loop may announce its own changes meanwhile: only the
  // test's event is looked for, and it must arrive once and whole.
  const seen = await until(async () => {
    const s = await driver.executeScript('return window.__seen');
    const ours = s.filter((d) => d && d.text === payload.text);
    return ours.length > 0 && ours;
  }, 'event delivered');
  assert.deepEqual(seen, [payload]);
});

test('navigation to another origin and new windows are refused', { timeout: 60000 }, async () => {
  let hits = 0;
  const server = http.createServer((req, res) => { hits++; res.end('<p id="foreign">foreign</p>'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const foreign = `http://127.0.0.1:${server.address().port}/`;
  try {
    // The shell logs each refusal; its webview module logs warnings by default.
    const refusals = () => (logText(session).match(/ zentcal::shell::webview: navegación rechazada: /g) || []).length;
    const before = refusals();
    await driver.executeScript('location.href = arguments[0]', foreign);
    await until(async () => refusals() > before, 'navigation refused');
    await driver.executeScript(`
      const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click();`,
      foreign + 'link');
    await until(async () => refusals() > before + 1, 'link refused');
    assert.equal(await driver.executeScript('return window.open(arguments[0])', foreign), null);

    assert.equal(await driver.getCurrentUrl(), 'app://localhost/index.html');
    assert.deepEqual(await invoke(driver, 'ui_ready'), { ok: true, value: null });
    assert.equal(hits, 0);
  } finally {
    server.close();
  }
});

test('inline script is refused by the page policy', { timeout: 60000 }, async () => {
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    document.addEventListener('securitypolicyviolation', (e) => done([e.violatedDirective, typeof window.__inline]),
      { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.head.append(s);`);
  assert.match(result[0], /^script-src/);
  assert.equal(result[1], 'undefined');
});

test('a screenshot shows the page', { timeout: 60000 }, async () => {
  await windowShown(driver);
  await settled(driver);
  const shot = decodePng(Buffer.from(await driver.takeScreenshot(), 'base64'));
  assert.deepEqual([shot.width, shot.height], [1360, 860]);
  // The corner is the page's light background (#F4F2EF) ...
  assert.deepEqual([...shot.px.subarray(0, 3)], [0xF4, 0xF2, 0xEF]);
  // ... and the heading in the middle is drawn in dark ink.
  const rect = await driver.findElement(By.css('#app h1')).getRect();
  let dark = 0;
  for (let y = Math.floor(rect.y); y < rect.y + rect.height; y++) {
    for (let x = Math.floor(rect.x); x < rect.x + rect.width; x++) {
      const i = (y * shot.width + x) * shot.bpp;
      if (shot.px[i] + shot.px[i + 1] + shot.px[i + 2] < 3 * 96) dark++;
    }
  }
  assert.ok(dark > 100, `heading not drawn (${dark} dark pixels)`);
});
