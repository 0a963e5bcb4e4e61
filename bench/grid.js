// Week time grid speed through the real window, on a work week of 300
// occurrences, 40 of them overlapping on one afternoon.
//
//   ZENTCAL_PROGRAM=build/release/desktop/zumbrelcalendar xvfb-run -a node bench/grid.js [RUNS=9] [paint]
//
// With `paint` it stops after the first paint and the load (what
// bench/floor/compare.py needs).
// Measured in the page:
//   first paint  from the click on the week tab (from the month view) to
//                the second animation frame after the grid shows the week's
//                occurrences: the range loads, the grid is created and laid
//                out, and the frame that painted it has passed; "page" is
//                the part up to the frame that first holds the blocks (the
//                script's work), the rest is that frame's style, layout and
//                paint; "blocks" how many event blocks the grid drew;
//   load only    the `instances` command for the week, for comparison;
//   moves        the driver's pointer path without a press: what the
//                scripted input costs by itself;
//   drag in page the same drag dispatched by the page, one move a frame;
//   drag         a scripted drag (press, 120 pointer moves, release) of an
//                event in the crowded afternoon: frames per second from
//                requestAnimationFrame timestamps while the drag runs, the
//                longest frame, and how many event blocks the page touched
//                (a mutation of the block's own attributes or children;
//                only the dragged one should be).
// Goals: first paint ≤ 50 ms; drag ≥ 55 frames per second.
'use strict';
const { launch, close, until, windowShown } = require('../tests/e2e/harness');
const { ok, draft } = require('../tests/e2e/seed');

const RUNS = Number(process.argv[2] ?? 9);
const PAINT_ONLY = process.argv[3] === 'paint';
const DAYS = ['2026-03-09', '2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13'];
const pad = (n) => String(n).padStart(2, '0');

const TIMED_SWITCH = `
  const [count, done] = arguments;
  const t0 = performance.now();
  document.querySelector('[role="tab"][data-view="week"]').click();
  const check = () => {
    const tg = document.querySelector('.tg');
    if (tg && Number(tg.dataset.count) === count && tg.querySelectorAll('.ev').length > 0) {
      const page = performance.now() - t0;
      const blocks = tg.querySelectorAll('.ev').length;
      requestAnimationFrame(() => done({ total: performance.now() - t0, page, blocks }));
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

const TIMED_LOAD = `
  const [from, to, done] = arguments;
  const t0 = performance.now();
  window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd: 'instances', args: { from, to } }))
    .then(() => done(performance.now() - t0));`;

// Records frame times and touched event blocks until stopped.
const WATCH = `
  const w = { frames: [], touched: new Set(), on: true };
  const tick = (t) => { if (!w.on) return; w.frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  w.observer = new MutationObserver((list) => {
    for (const m of list) {
      const ev = (m.target.nodeType === 1 ? m.target : m.target.parentElement)?.closest('.ev');
      if (ev) w.touched.add(ev.dataset.title + '|' + ev.dataset.start + ' ' + (m.attributeName || m.type));
    }
  });
  w.observer.observe(document.querySelector('.tg .grid'), { subtree: true, attributes: true, childList: true, characterData: true });
  window.__gridWatch = w;`;
const STOP = `
  const w = window.__gridWatch;
  w.on = false;
  w.observer.disconnect();
  const gaps = w.frames.slice(1).map((t, i) => t - w.frames[i]);
  const span = w.frames[w.frames.length - 1] - w.frames[0];
  return { fps: (w.frames.length - 1) / span * 1000, worst: Math.max(...gaps), touched: [...w.touched] };`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// 120 moves over a column and a half and back, ending where they began.
function pointerPath(actions, from) {
  for (let i = 1; i <= 120; i++) {
    const f = i / 120;
    actions = actions.move({ x: Math.round(from.x + Math.sin(f * Math.PI) * from.w * 1.5),
      y: Math.round(from.y + Math.sin(f * Math.PI * 2) * 90), duration: 8 });
  }
  return actions.move({ x: from.x, y: from.y });
}

async function seed(driver) {
  // 40 on Wednesday afternoon, from 13:00 every 6 minutes, an hour each.
  for (let i = 0; i < 40; i++) {
    const m = 13 * 60 + i * 6;
    const at = (min) => `2026-03-11T${pad(Math.floor(min / 60))}:${pad(min % 60)}:00`;
    await ok(driver, 'event_create', { draft: draft(`Crowd ${i}`, at(m), at(m + 60)) });
  }
  // 52 daily series of five: 260 more over the week, 7:00 to 20:00.
  for (let i = 0; i < 52; i++) {
    const h = 7 + (i % 13);
    const m = (i * 15) % 60;
    await ok(driver, 'event_create', { draft: draft(`Series ${i}`, `${DAYS[0]}T${pad(h)}:${pad(m)}:00`,
      `${DAYS[0]}T${pad(h)}:${pad(m + 30 > 59 ? 59 : m + 30)}:00`, { rrule: 'FREQ=DAILY;COUNT=5' }) });
  }
}

async function main() {
  const session = await launch({ env: { ZENTCAL_FAKE_NOW: '2026-03-11T10:00:00' } });
  const { driver } = session;
  const js = (s, ...a) => driver.executeScript(s, ...a);
  try {
    await windowShown(driver);
    await seed(driver);
    await driver.navigate().refresh();
    await until(async () => js("return document.querySelector('.win')?.dataset.ready === 'true'"), 'ready', 30000);
    await ok(driver, 'e2e_emit_from_worker', { name: 'settings', payload: { theme: 'light', language: 'en', uiLang: 'en', weekStart: 1 } });
    await ok(driver, 'e2e_emit_from_worker', { name: 'open-link', payload: { link: 'zentcal://day/2026-03-11', day: '2026-03-11' } });
    const range = { from: new Date(`${DAYS[0]}T00:00:00`).toISOString(), to: new Date('2026-03-14T00:00:00').toISOString() };
    const week = await ok(driver, 'instances', range);
    console.log(`occurrences in the week: ${week.length}`);

    const paints = [];
    for (let run = 0; run < RUNS; run++) {
      await js(`document.querySelector('[role="tab"][data-view="month"]').click()`);
      await until(async () => js("return !!document.querySelector('.mv')"), 'month');
      paints.push(await driver.executeAsyncScript(TIMED_SWITCH, week.length));
    }
    const loads = [];
    for (let run = 0; run < RUNS; run++) loads.push(await driver.executeAsyncScript(TIMED_LOAD, range.from, range.to));
    console.log(`load only      median ${median(loads).toFixed(1)} ms (the instances command, inside first paint)`);
    const totals = paints.map((p) => p.total);
    console.log(`first paint    median ${median(totals).toFixed(1)} ms, worst ${Math.max(...totals).toFixed(1)} ms ` +
      `(page ${median(paints.map((p) => p.page)).toFixed(1)} ms; ${paints[0].blocks} blocks drawn)`);
    if (PAINT_ONLY) return;

    await until(async () => js("return document.querySelector('.tg')?.dataset.hourHeight != null"), 'measured');
    // The pane opens at 8:00; bring the afternoon into view.
    await js(`const p = document.querySelector('.tg .pane'); p.scrollTop = 12 * Number(document.querySelector('.tg').dataset.hourHeight);`);
    await js(WATCH);
    await driver.executeAsyncScript('setTimeout(arguments[0], 2000)');
    const idle = await js(STOP);
    console.log(`idle           ${idle.fps.toFixed(1)} fps, longest frame ${idle.worst.toFixed(1)} ms (the machine's own pace)`);
    // The same pointer path without a press: what the scripted input costs
    // by itself.
    {
      const from = await js(`const r = document.querySelector('.tg .ev[data-title="Crowd 0"]').getBoundingClientRect();
        return { x: Math.round(r.left + 4), y: Math.round(r.top + 8), w: document.querySelector('.tg .col').getBoundingClientRect().width };`);
      await js(WATCH);
      await pointerPath(driver.actions({ async: true }).move({ x: from.x, y: from.y }), from).perform();
      const hover = await js(STOP);
      console.log(`moves, no drag ${hover.fps.toFixed(1)} fps, longest frame ${hover.worst.toFixed(1)} ms`);
    }
    // The same drag dispatched by the page itself, one move per frame: the
    // grid's own cost per move, without the driver's input round trips.
    const PAGE_DRAG = `
      const done = arguments[arguments.length - 1];
      const ev = document.querySelector('.tg .ev[data-title="Crowd 0"]');
      const grid = document.querySelector('.tg .grid');
      const r = ev.getBoundingClientRect();
      const w = document.querySelector('.tg .col').getBoundingClientRect().width;
      const x0 = r.left + 4, y0 = r.top + 8;
      const at = (type, target, x, y) => target.dispatchEvent(new PointerEvent(type,
        { bubbles: true, cancelable: true, clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: 1 }));
      const frames = [];
      at('pointerdown', ev, x0, y0);
      let i = 0;
      const step = (t) => {
        frames.push(t);
        if (++i > 120) {
          at('pointerup', grid, x0, y0);
          const gaps = frames.slice(1).map((f, k) => f - frames[k]);
          done({ fps: (frames.length - 1) / (frames[frames.length - 1] - frames[0]) * 1000, worst: Math.max(...gaps) });
          return;
        }
        const f = i / 120;
        at('pointermove', grid, x0 + Math.sin(f * Math.PI) * w * 1.5, y0 + Math.sin(f * Math.PI * 2) * 90);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`;
    const inPage = [];
    for (let run = 0; run < 5; run++) inPage.push(await driver.executeAsyncScript(PAGE_DRAG));
    console.log(`drag in page   median ${median(inPage.map((d) => d.fps)).toFixed(1)} fps, lowest ${Math.min(...inPage.map((d) => d.fps)).toFixed(1)} fps, ` +
      `longest frame ${Math.max(...inPage.map((d) => d.worst)).toFixed(1)} ms`);
    const drags = [];
    for (let run = 0; run < Math.min(RUNS, 5); run++) {
      const before = await ok(driver, 'instances', { from: new Date(`${DAYS[2]}T00:00:00`).toISOString(), to: new Date(`${DAYS[3]}T00:00:00`).toISOString() });
      const from = await js(`const r = document.querySelector('.tg .ev[data-title="Crowd 0"]').getBoundingClientRect();
        return { x: Math.round(r.left + 4), y: Math.round(r.top + 8), w: document.querySelector('.tg .col').getBoundingClientRect().width };`);
      await js(WATCH);
      // Back where it started: nothing is saved.
      await pointerPath(driver.actions({ async: true }).move({ x: from.x, y: from.y }).press(), from).release().perform();
      drags.push(await js(STOP));
      const after = await ok(driver, 'instances', { from: new Date(`${DAYS[2]}T00:00:00`).toISOString(), to: new Date(`${DAYS[3]}T00:00:00`).toISOString() });
      if (JSON.stringify(after) !== JSON.stringify(before)) console.log('a drag back to its start saved a change', JSON.stringify(after.filter((x, i) => JSON.stringify(x) !== JSON.stringify(before[i])).map((x) => [x.summary, x.start, x.end])));
    }
    const fps = drags.map((d) => d.fps);
    console.log(`drag           median ${median(fps).toFixed(1)} fps, lowest ${Math.min(...fps).toFixed(1)} fps, ` +
      `longest frame ${Math.max(...drags.map((d) => d.worst)).toFixed(1)} ms`);
    console.log(`blocks touched during a drag: ${[...new Set(drags.flatMap((d) => d.touched))].join(', ') || 'none'}`);
  } finally {
    await close(session);
  }
}

// The seed serves the other benches that need this very week.
module.exports = { seed };
if (require.main === module) main().catch((e) => { console.error(e); process.exit(1); });
