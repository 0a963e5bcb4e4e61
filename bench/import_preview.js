// Import preview speed through the real window, on a file of 1,000 events.
//
//   ZENTCAL_PROGRAM=build/release/desktop/zumbrelcalendar xvfb-run -a node bench/import_preview.js [RUNS=5]
//
// Measured in the page:
//   open    from the `import` event's arrival to the dialog shown with its
//           first rows, laid out (the page's own work; the rows come in
//           parts, the first screen at once);
//   filled  the same until all 1,000 rows are listed (frame-paced, so under
//           a busy Xvfb mostly the compositor's pace);
//   add     from the click on the add button to the toast with the count
//           (import_add of 1,000 drafts, the reload and the toast).
// Medians and the worst run, in milliseconds. Goals: open ≤ 200, add ≤ 1,500.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { launch, close, invoke, windowShown } = require('../tests/e2e/harness');

const RUNS = Number(process.argv[2] ?? 5);
const COUNT = 1000;

function icsOf(count) {
  const out = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//bench//EN'];
  for (let i = 0; i < count; i++) {
    const day = new Date(Date.UTC(2027, 0, 1) + Math.floor(i / 8) * 86400000).toISOString().slice(0, 10).replace(/-/g, '');
    const hour = String(8 + (i % 8)).padStart(2, '0');
    out.push('BEGIN:VEVENT', `UID:bench-${i}@example.org`, 'DTSTAMP:20260101T000000Z', `DTSTART:${day}T${hour}0000Z`,
      `DTEND:${day}T${hour}3000Z`, `SUMMARY:Imported event ${i}`, ...(i % 5 === 0 ? ['LOCATION:Room 2'] : []),
      'END:VEVENT');
  }
  out.push('END:VCALENDAR', '');
  return out.join('\r\n');
}

async function ok(driver, cmd, args) {
  const answer = await invoke(driver, cmd, args);
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer)}`);
  return answer.value;
}

// Has the backend push the preview as the `import` event and resolves with
// the milliseconds from its arrival to the frame after the dialog lists
// `count` rows.
const TIMED_OPEN = `
  const [preview, count, done] = arguments;
  window.addEventListener('zentcal:import', () => {
    const t0 = performance.now();
    // A task after the event: the state's change has been rendered by then.
    setTimeout(() => {
      const first = document.querySelectorAll('[data-dialog="import"] li').length;
      document.body.offsetHeight;  // the layout, done now rather than in the frame
      const open = performance.now() - t0;
      const check = () => {
        if (document.querySelectorAll('[data-dialog="import"] li').length === count) {
          done({ first, open, filled: performance.now() - t0 });
        } else requestAnimationFrame(check);
      };
      check();
    }, 0);
  }, { once: true });
  window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd: 'e2e_emit_from_worker',
    args: { name: 'import', payload: { preview } } }));`;

const TIMED_ADD = `
  const [done] = arguments;
  const t0 = performance.now();
  document.querySelector('[data-action="add"]').click();
  const check = () => {
      const toast = [...document.querySelectorAll('.toast')].some((t) => /events added/.test(t.textContent));
    if (toast && !document.querySelector('[data-dialog="import"]')) done(performance.now() - t0);
    else setTimeout(check, 1);
  };
  check();`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const report = (name, xs) => console.log(`${name.padEnd(7)} median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms`);

async function main() {
  const session = await launch();
  const { driver } = session;
  const opens = [];
  const frames = [];
  const adds = [];
  try {
    await windowShown(driver);
    const file = path.join(session.home, 'thousand.ics');
    fs.writeFileSync(file, icsOf(COUNT));
    const preview = await ok(driver, 'import_ics_file', { path: file });
    if (preview.events.length !== COUNT) throw new Error(`${preview.events.length} drafts`);
    for (let run = 0; run < RUNS; run++) {
      const { first, open, filled } = await driver.executeAsyncScript(TIMED_OPEN, preview, COUNT);
      if (first === 0) throw new Error('the dialog showed no row');
      opens.push(open);
      frames.push(filled);
      adds.push(await driver.executeAsyncScript(TIMED_ADD));
      await driver.executeScript(`document.querySelectorAll('.toast .x').forEach((b) => b.click())`);
    }
    report('open', opens);
    report('filled', frames);
    report('add', adds);
  } finally {
    await close(session);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
