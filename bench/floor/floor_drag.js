// Drives webview_floor --automation with WebKitWebDriver and measures
// requestAnimationFrame rates while the driver delivers pointer input:
//
//   taskset -c 6,7 xvfb-run -a node bench/floor/floor_drag.js /tmp/floor/webview_floor [RUNS=5] [PROGRAM ARGS...]
//
//   idle          2 s with no input;
//   moves         120 pointer moves (8 ms each) without a press;
//   drag          press on the block, the same 120 moves, release: the block
//                 follows (left/top);
//   drag in page  the same drag dispatched by the page, one move a frame;
// each on the bare page and with 300 blocks under the dragged one.
'use strict';
const { spawn } = require('node:child_process');
const net = require('node:net');
const path = require('node:path');
const { Builder } = require('/work/main/tests/e2e/node_modules/selenium-webdriver');

const BIN = path.resolve(process.argv[2] || '/tmp/floor/webview_floor');
const RUNS = Number(process.argv[3] ?? 5);
const PAGE = path.join(__dirname, 'drag.html');
const EXTRA = process.argv.slice(4);  // e.g. --hw=never

const freePort = () => new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
const summary = (xs) => `${median(xs).toFixed(1)} [${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}]`;

const WATCH = `
  const w = { frames: [], on: true };
  const tick = (t) => { if (!w.on) return; w.frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  window.__w = w;`;
const STOP = `
  const w = window.__w; w.on = false;
  const gaps = w.frames.slice(1).map((t, i) => t - w.frames[i]);
  return { fps: (w.frames.length - 1) / (w.frames[w.frames.length - 1] - w.frames[0]) * 1000, worst: Math.max(...gaps), frames: w.frames.length };`;
const PAGE_DRAG = `
  const done = arguments[arguments.length - 1];
  const ev = document.getElementById('drag');
  const r = ev.getBoundingClientRect();
  const x0 = r.left + 4, y0 = r.top + 8;
  const at = (type, x, y) => ev.dispatchEvent(new PointerEvent(type,
    { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: 1 }));
  const frames = [];
  at('pointerdown', x0, y0);
  let i = 0;
  const step = (t) => {
    frames.push(t);
    if (++i > 120) {
      at('pointerup', x0, y0);
      const gaps = frames.slice(1).map((f, k) => f - frames[k]);
      done({ fps: (frames.length - 1) / (frames[frames.length - 1] - frames[0]) * 1000, worst: Math.max(...gaps) });
      return;
    }
    const f = i / 120;
    at('pointermove', x0 + Math.sin(f * Math.PI) * 270, y0 + Math.sin(f * Math.PI * 2) * 90);
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

function pointerPath(actions, from) {
  for (let i = 1; i <= 120; i++) {
    const f = i / 120;
    actions = actions.move({ x: Math.round(from.x + Math.sin(f * Math.PI) * 270), y: Math.round(from.y + Math.sin(f * Math.PI * 2) * 90), duration: 8 });
  }
  return actions.move({ x: from.x, y: from.y });
}

async function main() {
  const port = await freePort();
  const env = { ...process.env, NO_AT_BRIDGE: '1' };
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
  const wd = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
  let driver;
  try {
    for (let i = 0; ; i++) {
      try { if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break; } catch (_) { /* not yet */ }
      if (i > 200) throw new Error('no driver');
      await sleep(50);
    }
    driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
      browserName: 'webview_floor',
      'webkitgtk:browserOptions': { binary: BIN, args: ['--automation', ...EXTRA, PAGE] },
    }).build();
    const js = (s, ...a) => driver.executeScript(s, ...a);
    for (let i = 0; !(await js("return document.getElementById('drag') != null")); i++) await sleep(50);
    await sleep(500);
    for (const blocks of [false, true]) {
      if (blocks) await js('addBlocks()');
      const res = { idle: [], moves: [], drag: [], page: [] };
      for (let run = 0; run < RUNS; run++) {
        await js(WATCH); await sleep(2000); res.idle.push(await js(STOP));
        const r = await js("const r = document.getElementById('drag').getBoundingClientRect(); return { x: Math.round(r.left + 4), y: Math.round(r.top + 8) };");
        await js(WATCH);
        const t0 = Date.now();
        await pointerPath(driver.actions({ async: true }).move({ x: r.x, y: r.y }), r).perform();
        res.moves.push({ ...(await js(STOP)), ms: Date.now() - t0 });
        await js(WATCH);
        const t1 = Date.now();
        await pointerPath(driver.actions({ async: true }).move({ x: r.x, y: r.y }).press(), r).release().perform();
        res.drag.push({ ...(await js(STOP)), ms: Date.now() - t1 });
        res.page.push(await driver.executeAsyncScript(PAGE_DRAG));
      }
      console.log(`${blocks ? 'with 300 blocks' : 'bare page'} (${RUNS} runs; median [min–max])`);
      for (const [k, v] of Object.entries(res)) {
        console.log(`  ${k.padEnd(6)} fps ${summary(v.map((x) => x.fps))}  longest frame ms ${summary(v.map((x) => x.worst))}` +
          (v[0].ms != null ? `  perform() ms ${summary(v.map((x) => x.ms))}` : ''));
      }
    }
  } finally {
    if (driver) await driver.quit().catch(() => {});
    wd.kill();
  }
}
main().catch((e) => { console.error(e); process.exit(1); });
