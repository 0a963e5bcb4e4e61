// Start-up and memory of the whole program on a store of generated events.
//
//   xvfb-run -a node bench/startup.js BUILD_DIR [EVENTS=10000] [RUNS=5] [--seed=DB] [--json]
//
// BUILD_DIR holds desktop/zumbrelcalendar, bench/gen_ics and bench/zcbench
// (a Release build: make bench, or cmake -DCMAKE_BUILD_TYPE=Release). Each run
// starts the program as a user does, on its own private session bus, and
// measures:
//   shown    process start -> the main window mapped (it is shown by ui_ready,
//            which the page sends once the week's events are loaded and
//            rendered);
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
const CLK_TCK = 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Start ticks since boot of a process (/proc/PID/stat field 22).
function startTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
}

// Process start in epoch milliseconds, to the kernel's 10 ms tick: measured
// from this script's own start, whose epoch time performance.timeOrigin
// gives (/proc/stat's boot time has whole seconds only).
function startedAt(pid) {
  return performance.timeOrigin + ((startTicks(pid) - startTicks(process.pid)) / CLK_TCK) * 1000;
}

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

function viewable() {
  const r = spawnSync('xwininfo', ['-name', 'Zumbrel Calendar'], { encoding: 'utf8' });
  return r.status === 0 && /Map State: IsViewable/.test(r.stdout);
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
  const app = spawn('dbus-run-session', ['--', APP], { env: envFor(home), stdio: 'ignore' });
  let pid = null;
  const end = Date.now() + 20000;
  while (!pid && Date.now() < end) {
    pid = tree(app.pid).find((p) => { try { return fs.readlinkSync(`/proc/${p}/exe`) === APP; } catch (_) { return false; } });
    if (!pid) await sleep(2);
  }
  const t0 = startedAt(pid);
  while (!viewable()) {
    if (Date.now() > end) throw new Error('the window never showed');
    await sleep(2);
  }
  const shown = Math.round(Date.now() - t0);
  await sleep(2000);
  const mem = memory(pid);
  const log = fs.readFileSync(path.join(home, 'zumbrel', 'zumbrelcalendar.log'), 'utf8');
  process.kill(pid, 'SIGTERM');
  await new Promise((r) => app.once('exit', r));
  fs.rmSync(home, { recursive: true, force: true });
  return { shown, ...mem, log, t0 };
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
    wd.kill('SIGTERM');
    fs.rmSync(home, { recursive: true, force: true });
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
