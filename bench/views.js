// Month view speed through the real window, on a month of about 2,000
// occurrences (65 endless daily series, so every day of any month is full).
//
//   ZENTCAL_PROGRAM=build/release/desktop/zumbrelcalendar xvfb-run -a node bench/views.js [RUNS=9]
//
// Measured in the page, from the click to the second animation frame after
// the grid shows the loaded range (the frame after the one that painted it):
//   week → month, agenda → month: the month's instances load and the grid
//               paints (from the agenda, its 2,000 items go first);
//   next month  the next button: the next range loads and the grid paints;
//   load only   the `instances` command for a month's range, for comparison.
// Medians and the worst run, in milliseconds; "page" is the part up to the
// frame that first holds the new grid (the script's work: the backend's
// answer when the range was not loaded ahead, building the view and taking
// the previous one down), the rest is that frame's style, layout and paint.
// Goals: switch ≤ 50, next ≤ 80.
'use strict';
const path = require('node:path');
const { launch, close, invoke, until, windowShown } = require('../tests/e2e/harness');

const RUNS = Number(process.argv[2] ?? 9);
const SERIES = 65;

async function ok(driver, cmd, args) {
  const answer = await invoke(driver, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

// Clicks `click` and resolves with the milliseconds until the frame after
// the month grid shows `from` with `count` occurrences.
const TIMED_CLICK = `
  const [click, from, count, done] = arguments;
  const t0 = performance.now();
  document.querySelector(click).click();
  const check = () => {
    const mv = document.querySelector('.mv');
    if (mv && mv.dataset.from === from && Number(mv.dataset.count) === count && mv.querySelector('.it')) {
      const page = performance.now() - t0;
      requestAnimationFrame(() => done({ total: performance.now() - t0, page }));
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

const TIMED_LOAD = `
  const [from, to, done] = arguments;
  const t0 = performance.now();
  window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd: 'instances', args: { from, to } }))
    .then(() => done(performance.now() - t0));`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (name, runs) => {
  const xs = runs.map((r) => r.total ?? r);
  const page = runs[0].page === undefined ? '' : ` (page ${median(runs.map((r) => r.page)).toFixed(1)} ms)`;
  console.log(`${name.padEnd(15)} median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms${page}`);
};

// SERIES endless daily series from February: every day of any month after
// it holds SERIES occurrences.
async function seed(driver) {
  for (let i = 0; i < SERIES; i++) {
    const hour = String(7 + (i % 12)).padStart(2, '0');
    await ok(driver, 'event_create', { draft: { calendarId: 'local:personal', summary: `Series ${i}`, location: '',
      description: '', allDay: false, start: `2026-02-01T${hour}:00:00`, end: `2026-02-01T${hour}:30:00`, tzid: null,
      rrule: 'FREQ=DAILY', alarms: [], attendees: [], free: false } });
  }
}

async function main() {
  const session = await launch({ env: { ZENTCAL_FAKE_NOW: '2026-03-11T10:00:00' } });
  const { driver } = session;
  try {
    await windowShown(driver);
    await seed(driver);
    await driver.navigate().refresh();
    await until(async () => driver.executeScript("return document.querySelector('.win')?.dataset.ready === 'true'"), 'ready', 30000);
    await ok(driver, 'e2e_emit_from_worker', { name: 'settings', payload: { theme: 'light', language: 'en', uiLang: 'en', weekStart: 1 } });
    await ok(driver, 'e2e_emit_from_worker', { name: 'open-link', payload: { link: 'zentcal://day/2026-03-01', day: '2026-03-01' } });

    const march = ['2026-02-23T00:00:00', '2026-04-06T00:00:00'].map((t) => new Date(t).toISOString());
    const april = ['2026-03-30T00:00:00', '2026-05-11T00:00:00'].map((t) => new Date(t).toISOString());
    const marchCount = (await ok(driver, 'instances', { from: march[0], to: march[1] })).length;
    const aprilCount = (await ok(driver, 'instances', { from: april[0], to: april[1] })).length;
    const inMonth = (await ok(driver, 'instances', { from: new Date('2026-03-01T00:00:00').toISOString(),
      to: new Date('2026-04-01T00:00:00').toISOString() })).length;
    console.log(`occurrences: ${inMonth} in March, ${marchCount} in its 42-day grid, ${aprilCount} in April's`);

    const fromWeek = [];
    const switches = [];
    const nexts = [];
    const loads = [];
    for (let run = 0; run < RUNS; run++) {
      await driver.executeScript(`document.querySelector('[role="tab"][data-view="week"]').click()`);
      await until(async () => driver.executeScript("return document.querySelector('[data-frame]')?.dataset.frame === 'week'"), 'week');
      fromWeek.push(await driver.executeAsyncScript(TIMED_CLICK, '[role="tab"][data-view="month"]', '2026-02-23', marchCount));
      await driver.executeScript(`document.querySelector('[role="tab"][data-view="agenda"]').click()`);
      await until(async () => driver.executeScript("return !!document.querySelector('.ag .day')"), 'agenda');
      switches.push(await driver.executeAsyncScript(TIMED_CLICK, '[role="tab"][data-view="month"]', '2026-02-23', marchCount));
      nexts.push(await driver.executeAsyncScript(TIMED_CLICK, '[aria-label="Next"]', '2026-03-30', aprilCount));
      await driver.executeAsyncScript(TIMED_CLICK, '[aria-label="Previous"]', '2026-02-23', marchCount);
      loads.push(await driver.executeAsyncScript(TIMED_LOAD, march[0], march[1]));
    }
    report('week → month', fromWeek);
    report('agenda → month', switches);
    report('next month', nexts);
    report('load only', loads);
  } finally {
    await close(session);
  }
}

// The seed serves the other benches that need this very month.
module.exports = { seed };
if (require.main === module) main().catch((e) => { console.error(e); process.exit(1); });
