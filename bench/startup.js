// Start-up and memory of the whole program on a store of generated events.
//
//   xvfb-run -a node bench/startup.js BUILD_DIR [EVENTS=10000] [RUNS=5] [--seed=DB] [--json]
//
// BUILD_DIR holds desktop/zumbrelcalendar, bench/gen_ics and bench/zcbench
// (a Release build: make bench, or cmake -DCMAKE_BUILD_TYPE=Release). Each run
// starts the program as a user does, on its own private session bus, and
// measures:
//   shown    the program's spawn -> the main window mapped (it is shown by
//            ui_ready, which the page sends once the week's events are
//            loaded and rendered), read from X events by floor/wait_mapped;
//            each run has a session bus of its own, started before the clock;
//   rss/pss  the program and every process under it (the WebKit web and
//            network processes) two seconds after it was shown, in MB;
// and, once, where the time goes: the backend's log milestones and the
// page's own marks (read through WebKitWebDriver in automation mode, whose
// set-up adds its own time before the page, so only the page's part counts).
// `visible` is when the shown window made the page visible: no frame is
// drawn before it. Under automation the page paints through composited GL
// layers (Mesa's software rasteriser under Xvfb), whose first frame costs
// over a second even on an empty store, so `painted` minus `visible` there
// is far more than the program's own painting on the CPU (and `shown`
// above ends at the mapping, before any painting).
//
// --seed=DB starts every run from a copy of that calendar.db instead of a
// newly generated store (which is then left in place); --json prints one
// line, {"shown":[ms…],"rss":[MB…],"pss":[MB…],"parts":[…]}, with no
// warm-up run and no page marks, for bench/floor/compare.py.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const flags = process.argv.slice(2).filter((a) => a.startsWith('--'));
const [build, eventsArg = '10000', runsArg = '5'] = process.argv.slice(2).filter((a) => !a.startsWith('--'));
const SEED_DB = flags.find((f) => f.startsWith('--seed='))?.slice('--seed='.length);
const JSON_OUT = flags.includes('--json');
if (!build) { console.error('uso: node bench/startup.js BUILD_DIR [EVENTS] [RUNS] [--seed=DB] [--json]'); process.exit(2); }
const APP = path.resolve(build, 'desktop/zumbrelcalendar');
const GEN = path.resolve(build, 'bench/gen_ics');
const ZCB = path.resolve(build, 'bench/zcbench');
const EVENTS = Number(eventsArg);
const RUNS = Number(runsArg);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
function tree(pid) {
  let kids = [];
  try {
    for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
      kids.push(...fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number));
    }
  } catch (_) { return [pid]; }
  return [pid, ...kids.flatMap(tree)];
}

function memory(pid) {
  let rss = 0, pss = 0;
  const parts = [];
  for (const p of tree(pid)) {
    try {
      const roll = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const r = Number(/^Rss:\s+(\d+)/m.exec(roll)[1]) / 1024;
      const s = Number(/^Pss:\s+(\d+)/m.exec(roll)[1]) / 1024;
      rss += r; pss += s;
      parts.push(`${path.basename(fs.readlinkSync(`/proc/${p}/exe`))} ${r.toFixed(0)}`);
    } catch (_) { /* gone or not ours */ }
  }
  return { rss, pss, parts };
}

// bench/floor/wait_mapped.c, built beside the floor program on first use: it
// waits for the window on X events, where polling with xwininfo every few
// milliseconds took one of the two cores from the program it measured.
function waiter() {
  const binary = path.resolve(build, 'floor/wait_mapped');
  const source = path.join(__dirname, 'floor/wait_mapped.c');
  if (!fs.existsSync(binary) || fs.statSync(binary).mtimeMs < fs.statSync(source).mtimeMs) {
    fs.mkdirSync(path.dirname(binary), { recursive: true });
    const r = spawnSync('gcc', ['-O2', source, '-o', binary, '-lX11'], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`gcc wait_mapped: ${r.stderr}`);
  }
  return binary;
}

// A session bus of the run's own, started before the clock does: the
// program then starts as the floor's does, straight from this process.
function privateBus(env) {
  const r = spawnSync('dbus-daemon', ['--session', '--print-address=1', '--print-pid=1', '--fork'], { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`dbus-daemon: ${r.stderr}`);
  const [address, pid] = r.stdout.trim().split('\n');
  return { address, pid: Number(pid) };
}

function freshHome(seedDb) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zc-bench-'));
  for (const d of ['config', 'data', 'cache', 'state', 'runtime', 'zumbrel']) fs.mkdirSync(path.join(home, d), { mode: 0o700 });
  if (seedDb) fs.copyFileSync(seedDb, path.join(home, 'zumbrel', 'calendar.db'));
  return home;
}

function envFor(home, extra = {}) {
  return {
    ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'), XDG_STATE_HOME: path.join(home, 'state'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'), ZENTCAL_DATA_DIR: path.join(home, 'zumbrel'),
    ZENTCAL_SINGLE_INSTANCE: '0', ZENTCAL_NO_SYNC: '1', NO_AT_BRIDGE: '1', ...extra,
  };
}

function seed() {
  const home = freshHome(null);
  const ics = path.join(home, 'events.ics');
  fs.writeFileSync(ics, spawnSync(GEN, [String(EVENTS)], { maxBuffer: 1 << 30 }).stdout);
  const r = spawnSync(ZCB, ['import', ics, path.join(home, 'zumbrel')], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`zcbench import: ${r.stderr}`);
  return path.join(home, 'zumbrel', 'calendar.db');
}

async function oneRun(seedDb) {
  const home = freshHome(seedDb);
  const bus = privateBus(envFor(home));
  try {
    const mapped = spawn(waiter(), ['Zumbrel Calendar', '20000'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    mapped.stdout.on('data', (d) => { out += d; });
    const waited = new Promise((r) => mapped.once('exit', r));
    await sleep(50);  // listening before the program starts
    const t0ns = process.hrtime.bigint();  // CLOCK_MONOTONIC, as the waiter's
    const t0 = performance.timeOrigin + performance.now();
    const app = spawn(APP, [], { env: { ...envFor(home), DBUS_SESSION_BUS_ADDRESS: bus.address }, stdio: 'ignore' });
    if (await waited !== 0) throw new Error('the window never showed');
    const shown = Math.round(Number(BigInt(out.trim()) - t0ns) / 1e6);
    await sleep(2000);
    const mem = memory(app.pid);
    const log = fs.readFileSync(path.join(home, 'zumbrel', 'zumbrelcalendar.log'), 'utf8');
    app.kill('SIGTERM');
    await new Promise((r) => app.once('exit', r));
    return { shown, ...mem, log, t0 };
  } finally {
    try { process.kill(bus.pid, 'SIGTERM'); } catch (_) { /* gone */ }
    fs.rmSync(home, { recursive: true, force: true });
  }
}

// The page's marks, relative to the start of its navigation.
async function pageMarks(seedDb) {
  const { Builder } = require('../tests/e2e/node_modules/selenium-webdriver');
  const home = freshHome(seedDb);
  const port = 40000 + Math.floor(Math.random() * 20000);
  const env = envFor(home);
  const wd = spawn('dbus-run-session', ['--', '/usr/bin/WebKitWebDriver', `--port=${port}`], { env, stdio: 'ignore' });
  try {
    for (let i = 0; i < 200; i++) {
      try { if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break; } catch (_) { await sleep(25); }
    }
    const driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
      browserName: 'zumbrelcalendar', 'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] },
    }).build();
    let marks = null;
    for (let i = 0; i < 400 && !marks; i++) {
      marks = await driver.executeScript(`const m = performance.getEntriesByName('zc-painted');
        if (!m.length) return null;
        const nav = performance.getEntriesByType('navigation')[0] || {};
        const at = (n) => Math.round(performance.getEntriesByName(n)[0]?.startTime ?? -1);
        return { responseEnd: Math.round(nav.responseEnd), domContentLoaded: Math.round(nav.domContentLoadedEventEnd),
          script: at('zc-script'), mounted: at('zc-mounted'), start: at('zc-start'), settings: at('zc-settings'), loaded: at('zc-loaded'), visible: at('zc-visible'), painted: at('zc-painted'),
          resources: performance.getEntriesByType('resource').map((r) => r.name.split('/').pop() + ' ' + Math.round(r.duration)) };`);
      if (!marks) await sleep(25);
    }
    // Each start-up command alone, as the page calls it (best of three).
    marks.commands = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const call = (cmd, args = {}) => window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args }));
      const monday = new Date(); monday.setHours(0, 0, 0, 0); monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
      const friday = new Date(monday); friday.setDate(monday.getDate() + 5);
      const list = [['app_info'], ['settings_get'], ['accounts'], ['instances', { from: monday.toISOString(), to: friday.toISOString() }],
        ['invitations', { includeAnswered: true }], ['link_apps'], ['update_state'], ['link_pending']];
      (async () => {
        const out = {};
        for (const [cmd, args] of list) {
          let best = Infinity;
          for (let i = 0; i < 3; i++) { const t = performance.now(); await call(cmd, args); best = Math.min(best, performance.now() - t); }
          out[cmd] = Math.round(best);
        }
        return out;
      })().then(done, (e) => done(String(e)));`);
    await driver.quit();
    return marks;
  } finally {
    // The driver's session and the program under it may still be writing
    // their caches as they go: wait for it, and let the removal retry.
    const gone = new Promise((r) => wd.once('exit', r));
    wd.kill('SIGTERM');
    await gone;
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
}

function milestones(log, t0) {
  return log.split('\n').filter(Boolean).map((line) => {
    const [stamp, ...rest] = line.split(' ');
    return `${String(Math.round(Date.parse(stamp) - t0)).padStart(5)} ms  ${rest.join(' ').slice(0, 90)}`;
  });
}

(async () => {
  if (!process.env.DISPLAY) throw new Error('run under xvfb-run -a');
  const seedDb = SEED_DB || seed();
  if (JSON_OUT) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await oneRun(seedDb));
    console.log(JSON.stringify({ shown: runs.map((r) => r.shown), rss: runs.map((r) => r.rss), pss: runs.map((r) => r.pss), parts: runs.at(-1).parts }));
    if (!SEED_DB) fs.rmSync(path.dirname(path.dirname(seedDb)), { recursive: true, force: true });
    return;
  }
  console.log(`store: ${EVENTS} events, ${(fs.statSync(seedDb).size / 1e6).toFixed(1)} MB`);
  await oneRun(seedDb);  // warm the page cache and the shader cache
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await oneRun(seedDb));
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`shown: median ${median(runs.map((r) => r.shown))} ms (runs ${runs.map((r) => r.shown).join(', ')})`);
  console.log(`memory 2 s after: RSS ${median(runs.map((r) => r.rss)).toFixed(0)} MB, PSS ${median(runs.map((r) => r.pss)).toFixed(0)} MB`);
  console.log(`  per process (RSS MB): ${runs.at(-1).parts.join(', ')}`);
  console.log('backend log, from process start:');
  for (const line of milestones(runs.at(-1).log, runs.at(-1).t0)) console.log('  ' + line);
  console.log('page marks (ms from navigation start):', JSON.stringify(await pageMarks(seedDb)));
  if (!SEED_DB) fs.rmSync(path.dirname(path.dirname(seedDb)), { recursive: true, force: true });
})().catch((e) => { console.error(e); process.exit(1); });
