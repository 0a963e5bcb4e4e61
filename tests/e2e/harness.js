// Starts the real window under WebKitWebDriver for one test and tears it all
// down afterwards.
//
// Each session gets its own temporary HOME, XDG folders and data folder, its
// own private D-Bus session bus, and the switches that keep the application
// to itself (ZENTCAL_SINGLE_INSTANCE=0, ZENTCAL_NO_SYNC=1). The X server is
// the caller's: run under `xvfb-run -a`.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { Builder } = require('selenium-webdriver');

const APP = process.env.SHELL_TEST_APP;
const APP_NAME = 'zumbrelcalendar';  // the name the shell gives the automation session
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
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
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

function exeOf(pid) {
  try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch (_) { return ''; }
}

function alive(pid) {
  try { return !/^State:\s*Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8')); } catch (_) { return false; }
}

// Starts a session. `args` go to the application after --automation; `env`
// is added to the session's environment.
async function launch({ args = [], env = {} } = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY must be set: run under xvfb-run -a');
  if (!APP) throw new Error('SHELL_TEST_APP must name the application to drive');
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-e2e-'));
  for (const d of ['config', 'data', 'cache', 'state', 'runtime', 'bus', 'zumbrel']) {
    fs.mkdirSync(path.join(home, d), { mode: 0o700 });
  }
  const session = { home, output: '', appPids: [], driver: null, wd: null, bus: null };
  try {
    const { bus, address } = await startBus(path.join(home, 'bus'));
    session.bus = bus;
    const sessionEnv = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_STATE_HOME: path.join(home, 'state'),
      XDG_RUNTIME_DIR: path.join(home, 'runtime'),
      DBUS_SESSION_BUS_ADDRESS: address,
      ZENTCAL_DATA_DIR: path.join(home, 'zumbrel'),
      ZENTCAL_SINGLE_INSTANCE: '0',
      ZENTCAL_NO_SYNC: '1',
      NO_AT_BRIDGE: '1',
      WEBKIT_A11Y_BUS_ADDRESS: '',
      // GTK and WebKit keep caches for the life of the process.
      ASAN_OPTIONS: 'detect_leaks=0',
      ...env,
    };
    // Either makes every WebDriver screenshot hang.
    delete sessionEnv.WEBKIT_DISABLE_COMPOSITING_MODE;
    delete sessionEnv.WEBKIT_DISABLE_DMABUF_RENDERER;
    const port = await freePort();
    const wd = spawn(DRIVER, [`--port=${port}`], { env: sessionEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    session.wd = wd;
    wd.stdout.on('data', (d) => { session.output += d; });
    wd.stderr.on('data', (d) => { session.output += d; });
    const url = `http://127.0.0.1:${port}`;
    await waitForDriver(url, 10000);
    // New Session never answers when the application dies before the handshake.
    session.driver = await withTimeout(new Builder().usingServer(url).withCapabilities({
      browserName: APP_NAME,
      'webkitgtk:browserOptions': { binary: APP, args: ['--automation', ...args] },
    }).build(), 20000, 'New Session');
    session.appPids = childPids(wd.pid).filter((pid) => exeOf(pid) === APP);
  } catch (e) {
    await close(session);
    e.message += `\n--- driver and application output ---\n${session.output}`;
    throw e;
  }
  return session;
}

// Ends the session; resolves with whether the application reached the end
// of its main() and no process of it is left.
async function close(session) {
  let quitError = null;
  if (session.driver) {
    // WebKitWebDriver answers only once the application has exited.
    await withTimeout(session.driver.quit(), 10000, 'quit').catch((e) => { quitError = e; });
  }
  const leftovers = session.appPids.filter(alive);
  for (const pid of leftovers) { try { process.kill(pid, 'SIGKILL'); } catch (_) {} }
  for (const child of [session.wd, session.bus]) {
    if (child && child.exitCode === null && child.signalCode === null) {
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
    }
  }
  fs.rmSync(session.home, { recursive: true, force: true });
  return { quitError, exitedCleanly: /shell_test_app: exit 0/.test(session.output), leftovers };
}

// Invokes a command through the page's bridge, as the front end does.
async function invoke(driver, cmd, args = {}) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
      .then((text) => done(JSON.parse(text)), (e) => done({ transport: String(e) }));`, cmd, args);
}

// Waits until `check` (an async function) gives a truthy value.
async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The page has rendered its current DOM (the first screenshot of a session
// otherwise shows an older frame).
async function settled(driver) {
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1];' +
    'requestAnimationFrame(() => requestAnimationFrame(() => done()));');
}

module.exports = { launch, close, invoke, until, settled };
