// Starts the real application, `zumbrelcalendar --automation`, under
// WebKitWebDriver for one test and tears it all down afterwards.
//
// Each session gets its own temporary HOME, XDG folders and data folder, its
// own private D-Bus session bus, and the switches that keep the application
// to itself (ZENTCAL_SINGLE_INSTANCE=0, ZENTCAL_NO_SYNC=1). The X server is
// the caller's: run under `xvfb-run -a`. The driver starts the application
// through a small wrapper that records its exit status.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { Builder } = require('selenium-webdriver');

const APP = process.env.ZENTCAL_PROGRAM && fs.realpathSync(process.env.ZENTCAL_PROGRAM);
const APP_NAME = 'zumbrelcalendar';  // the name the shell gives the automation session
const SQLITE = process.env.SQLITE3 || 'sqlite3';
const DRIVER = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer after ${ms} ms`)), ms);
  })]).finally(() => clearTimeout(timer));
}

// A private session bus; resolves with its address once it listens.
function startBus(dir) {
  const config = path.join(dir, 'bus.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  // In a process group of its own, with what it activates: close() ends them all.
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  return new Promise((resolve, reject) => {
    bus.once('error', reject);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    readline.createInterface({ input: bus.stdout }).once('line', (address) => resolve({ bus, address }));
  });
}

async function waitForDriver(url, ms) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const r = await fetch(url + '/status');
      if (r.ok && (await r.json()).value.ready) return;
    } catch (_) { /* not listening yet */ }
    if (Date.now() > end) throw new Error('WebKitWebDriver did not come up');
    await new Promise((r) => setTimeout(r, 50));
  }
}

function childPids(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
  } catch (_) { return []; }
}

function descendantPids(pid) {
  return childPids(pid).flatMap((child) => [child, ...descendantPids(child)]);
}

function exeOf(pid) {
  try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch (_) { return ''; }
}

function alive(pid) {
  try { return !/^State:\s*Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8')); } catch (_) { return false; }
}

function sqlite(db, sql) {
  const r = spawnSync(SQLITE, [db, sql], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 ${sql}: ${r.stderr}`);
  return r.stdout;
}

// Prepares the store before the session starts: stores `settings` as the
// user-interface settings when given, then runs the `sql` statements (the
// test's own constant text). The application itself makes the store: run
// once without a display, it opens the engine and stops where the window
// would open.
function seedStore(env, home, { settings, sql = [] }) {
  const noDisplay = { ...env };
  delete noDisplay.DISPLAY;
  delete noDisplay.WAYLAND_DISPLAY;
  const r = spawnSync(APP, [], { env: noDisplay, encoding: 'utf8' });
  if (r.status !== 101) throw new Error(`preparing the store: status ${r.status}\n${r.stderr}`);
  const db = path.join(env.ZENTCAL_DATA_DIR, 'calendar.db');
  if (settings !== undefined) {
    const file = path.join(home, 'ui.json');
    fs.writeFileSync(file, JSON.stringify(settings));
    // The text comes from the file, so nothing of it is spliced into the SQL.
    sqlite(db, `INSERT OR REPLACE INTO settings(key, value) VALUES ('ui', CAST(readfile('${file}') AS TEXT))`);
  }
  for (const statement of sql) sqlite(db, statement);
}

// The stored user-interface settings, parsed; null when none are stored.
function storedSettings(dataDir) {
  const db = path.join(dataDir, 'calendar.db');
  if (!fs.existsSync(db)) return null;
  const text = sqlite(db, "SELECT value FROM settings WHERE key = 'ui'").trim();
  return text ? JSON.parse(text) : null;
}

// Starts a session. `args` go to the application after --automation; `env`
// is added to the session's environment; `settings`, when given, are stored
// as the user-interface settings and the `sql` statements run on the store
// before the application starts.
async function launch({ args = [], env = {}, settings, sql } = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY must be set: run under xvfb-run -a');
  if (!APP) throw new Error('ZENTCAL_PROGRAM must name the application to drive');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-e2e-'));
  for (const d of ['config', 'data', 'cache', 'state', 'runtime', 'bus', 'zumbrel']) {
    fs.mkdirSync(path.join(home, d), { mode: 0o700 });
  }
  const dataDir = path.join(home, 'zumbrel');
  const statusFile = path.join(home, 'status');
  const wrapper = path.join(home, 'zumbrelcalendar');
  fs.writeFileSync(wrapper, '#!/bin/sh\n"$ZC_E2E_PROGRAM" "$@"\necho $? > "$ZC_E2E_STATUS"\n', { mode: 0o700 });
  const session = { home, dataDir, statusFile, output: '', appPids: [], driver: null, wd: null, bus: null, busAddress: null };
  try {
    const { bus, address } = await startBus(path.join(home, 'bus'));
    session.bus = bus;
    session.busAddress = address;
    const sessionEnv = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_STATE_HOME: path.join(home, 'state'),
      XDG_RUNTIME_DIR: path.join(home, 'runtime'),
      DBUS_SESSION_BUS_ADDRESS: address,
      ZENTCAL_DATA_DIR: dataDir,
      ZENTCAL_SINGLE_INSTANCE: '0',
      ZENTCAL_NO_SYNC: '1',
      NO_AT_BRIDGE: '1',
      WEBKIT_A11Y_BUS_ADDRESS: '',
      // GTK and WebKit keep caches for the life of the process.
      ASAN_OPTIONS: 'detect_leaks=0',
      ZC_E2E_PROGRAM: APP,
      ZC_E2E_STATUS: statusFile,
      ...env,
    };
    // Either makes every WebDriver screenshot hang.
    delete sessionEnv.WEBKIT_DISABLE_COMPOSITING_MODE;
    delete sessionEnv.WEBKIT_DISABLE_DMABUF_RENDERER;
    if (settings !== undefined || sql !== undefined) seedStore(sessionEnv, home, { settings, sql });
    const port = await freePort();
    // The driver, the application and its web processes share a process
    // group of their own, so that close() can end whatever of it is left.
    const wd = spawn(DRIVER, [`--port=${port}`], { env: sessionEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    session.wd = wd;
    wd.stdout.on('data', (d) => { session.output += d; });
    wd.stderr.on('data', (d) => { session.output += d; });
    const url = `http://127.0.0.1:${port}`;
    await waitForDriver(url, 10000);
    // New Session never answers when the application dies before the handshake.
    session.driver = await withTimeout(new Builder().usingServer(url).withCapabilities({
      browserName: APP_NAME,
      'webkitgtk:browserOptions': { binary: wrapper, args: ['--automation', ...args] },
    }).build(), 20000, 'New Session');
    session.appPids = descendantPids(wd.pid).filter((pid) => exeOf(pid) === APP);
  } catch (e) {
    await close(session);
    e.message += `\n--- driver and application output ---\n${session.output}`;
    throw e;
  }
  return session;
}

// The application's log so far.
function logText(session) {
  try { return fs.readFileSync(path.join(session.dataDir, 'zumbrelcalendar.log'), 'utf8'); } catch (_) { return ''; }
}

// Ends the session; resolves with the application's exit status (null when
// it did not end by itself), the processes of it that were left (and
// killed), its log and its stored user-interface settings.
async function close(session) {
  let quitError = null;
  if (session.driver) {
    // The application closes its window, saving the geometry, and ends.
    await withTimeout(session.driver.quit(), 10000, 'quit').catch((e) => { quitError = e; });
  }
  // The driver answers once the application has let go of it; the wrapper
  // records the exit status a moment later (the shell creates the file,
  // then writes it).
  const recorded = () => { try { return fs.readFileSync(session.statusFile, 'utf8').trim(); } catch (_) { return ''; } };
  await until(async () => recorded() !== '', 'exit status recorded').catch(() => {});
  const leftovers = session.appPids.filter(alive);
  for (const pid of leftovers) { try { process.kill(pid, 'SIGKILL'); } catch (_) {} }
  for (const child of [session.wd, session.bus]) {
    if (!child) continue;
    if (child.exitCode === null && child.signalCode === null) {
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
    }
    // A web process of a window that crashed or hung, or a service the bus
    // started, outlives its parent and holds the output pipes open, which
    // keeps this test process from ending until the runner's time-out.
    try { process.kill(-child.pid, 'SIGKILL'); } catch (_) { /* the group is gone */ }
    child.stdout?.destroy();
    child.stderr?.destroy();
  }
  const status = recorded() === '' ? null : Number(recorded());  // null: it never ended by itself
  const ended = { quitError, status, leftovers, log: logText(session), settings: storedSettings(session.dataDir) };
  fs.rmSync(session.home, { recursive: true, force: true });
  return ended;
}

// Invokes a command through the page's bridge, as the front end does.
async function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
      .then((text) => done(JSON.parse(text)), (e) => done({ transport: String(e) }));`, cmd, args);
}

// Waits until `check` (an async function) gives a truthy value. `ms` only
// bounds the wait; when it runs out, the error names what was awaited, the
// last value the check gave and, when `seen` (an async function) is given,
// what it says was there instead.
async function until(check, what, ms = 10000, seen = undefined) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) {
      let instead = `the check gave ${JSON.stringify(value) ?? String(value)}`;
      if (seen) instead += `; ${await seen().catch((e) => `(nothing to show: ${e.message})`)}`;
      throw new Error(`${what}: not within ${ms} ms (${instead})`);
    }
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A short account of what the page shows, for a wait's failure: the
// window's state, the view's frame, the dialogs, the notices and the focus.
async function pageState(driver) {
  const state = await driver.executeScript(`const win = document.querySelector('.win');
    const frame = document.querySelector('[data-frame]');
    return {
      win: win && { ...win.dataset },
      frame: frame && { ...frame.dataset },
      dialogs: [...document.querySelectorAll('[role="dialog"], .pop, .dlg, .ed')].map((d) => d.className),
      toasts: [...document.querySelectorAll('.toast')].map((t) => t.textContent.trim()),
      focus: document.activeElement && document.activeElement.outerHTML.slice(0, 120),
    };`);
  return `the page showed ${JSON.stringify(state)}`;
}

// What GTK says of the window `main` once it is shown (the page's ui_ready)
// and `also` holds of it.
async function windowShown(driver, also = () => true, what = 'window shown') {
  return until(async () => {
    const answer = await invoke(driver, 'e2e_window_state');
    const state = answer.ok && answer.value;
    return state && state.visible && also(state) && state;
  }, what);
}

// The page has rendered its current DOM (the first screenshot of a session
// otherwise shows an older frame).
async function settled(driver) {
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
    'requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

// Starts a window manager (Openbox) on the caller's X server, for what only
// a window manager does, such as maximising; resolves once it runs, with the
// function that stops it.
async function startWindowManager() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-wm-'));
  const ready = path.join(home, 'ready');
  const wm = spawn('openbox', ['--sm-disable', '--startup', `touch ${ready}`],
    { env: { ...process.env, HOME: home, XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home }, stdio: 'ignore' });
  const stop = async () => {
    if (wm.exitCode === null && wm.signalCode === null) {
      const gone = new Promise((r) => wm.once('exit', r));
      wm.kill('SIGTERM');
      await gone;
    }
    fs.rmSync(home, { recursive: true, force: true });
  };
  try {
    await until(async () => fs.existsSync(ready), 'window manager running');
  } catch (e) {
    await stop();
    throw e;
  }
  return stop;
}

module.exports = { launch, close, invoke, until, pageState, windowShown, settled, logText, startWindowManager };
