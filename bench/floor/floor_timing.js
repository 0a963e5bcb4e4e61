// Times WebKit on the captured markup of a page written by capture_views.js
// (FLOOR_MODE 'view': the view's subtree goes back into its place in the
// rendered window; 'body': the whole body goes into an empty page). Like
// inpage.html: `total` = insertion → second animation frame after it,
// `first` = insertion → first frame, `gap` = the interval between those two
// frames; `sync` = insertion + forced style and layout (offsetHeight,
// elementFromPoint), `total_forced` = that run to its second frame. The
// first insertion of a process is the cold one. Results go to the program
// as JSON through the `floor` message handler, then "quit".
'use strict';
const post = (m) => webkit.messageHandlers.floor.postMessage(m);
const raf = () => new Promise((r) => requestAnimationFrame(r));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const REPS = 8;

const tpl = () => document.getElementById(FLOOR_MODE === 'view' ? 'floor-view' : 'floor-body');
const build = () => document.importNode(tpl().content, true);

// Puts the markup in and the scrolled boxes back where they were (a
// scrollTop write lays out, as the window's own restore does).
function insert(frag) {
  if (FLOOR_MODE === 'view') {
    const host = document.querySelector('[data-floor-host]');
    host.insertBefore(frag, host.children[Number(host.dataset.floorHost)] || null);
  } else document.body.appendChild(frag);
  for (const el of document.querySelectorAll('[data-floor-scroll]')) {
    const [top, left] = el.dataset.floorScroll.split(',').map(Number);
    el.scrollTop = top;
    el.scrollLeft = left;
  }
}
function take() {
  if (FLOOR_MODE === 'view') document.querySelector('[data-frame]').remove();
  else document.body.replaceChildren();
}
const probe = () => (FLOOR_MODE === 'view' ? document.querySelector('[data-frame]') : document.body.firstElementChild);

async function timed(r) {
  await sleep(40 + ((r * 7) % 17));
  let el = build();
  let t0 = performance.now();
  insert(el);
  const t_ins = performance.now() - t0;
  const f1 = await raf();
  const t1 = performance.now();
  const f2 = await raf();
  const t2 = performance.now();
  const out = { total: t2 - t0, first: t1 - t0, gap: f2 - f1, insert: t_ins };
  take();
  await raf(); await raf();
  await sleep(40 + ((r * 11) % 17));
  el = build();
  t0 = performance.now();
  insert(el);
  void probe().offsetHeight;
  document.elementFromPoint(innerWidth / 2, innerHeight / 2);
  out.sync = performance.now() - t0;
  await raf(); await raf();
  out.total_forced = performance.now() - t0;
  take();
  await raf(); await raf();
  return out;
}

addEventListener('DOMContentLoaded', async () => {
  // The faces are data: URLs; loaded before any timing, as in the window.
  const faces = await Promise.all([...document.fonts].map((f) => f.load().then(() => f.status, () => 'error')));
  await document.fonts.ready;
  await raf(); await raf();
  await sleep(300);
  const runs = [];
  for (let r = 0; r < REPS; r++) runs.push(await timed(r));
  insert(build());
  await raf(); await raf();
  const v = probe();
  const info = { faces, viewport: [innerWidth, innerHeight, devicePixelRatio],
    elements: document.body.querySelectorAll('*').length, items: document.querySelectorAll('.mv .it').length,
    blocks: document.querySelectorAll('.tg .ev').length, scrollTops: [...document.querySelectorAll('[data-floor-scroll]')].map((e) => e.scrollTop),
    probe_h: v && v.getBoundingClientRect().height };
  post(JSON.stringify({ runs, info }));
  post('quit');
});
