// Captures what the real window puts on screen for the month view (the data
// of bench/views.js) and the week time grid (the data of bench/grid.js), and
// writes static pages that time WebKit alone on exactly that DOM and CSS:
//
//   ZENTCAL_PROGRAM=build/release/desktop/zumbrelcalendar \
//     taskset -c 6,7 xvfb-run -a node bench/floor/capture_views.js [OUT=/tmp/floor]
//
// For each view it writes OUT/our_NAME.html (the view's own subtree, the
// `[data-frame]` element, inserted into the rest of the window, which is
// already rendered: what a view switch changes) and OUT/our_NAME_body.html
// (the whole <body> inserted into an empty page), plus OUT/our_NAME.json
// (counts, viewport). The pages hold all stylesheet text of the window in
// one <style>, the Inter faces as data: URLs (the window loads them
// through its own URL scheme, which a bare page cannot), the markup in
// <template>s and floor_timing.js; no script of ours. Run them with
// run_ours.py.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { launch, close, until, windowShown } = require('../../tests/e2e/harness');
const { ok } = require('../../tests/e2e/seed');
// The very data the month and week benches measure.
const { seed: seedMonth } = require('../views');
const { seed: seedWeek } = require('../grid');

const OUT = path.resolve(process.argv[2] || '/tmp/floor');
const TIMING = fs.readFileSync(path.join(__dirname, 'floor_timing.js'), 'utf8');
// The built front end beside the program (BUILD/desktop/zumbrelcalendar,
// BUILD/ui/dist), for faces the page cannot fetch itself.
const DIST_FONTS = path.join(path.dirname(fs.realpathSync(process.env.ZENTCAL_PROGRAM)), '../ui/dist/fonts');

// Everything the page shows, as text: stylesheets, font files (base64 when
// the page can fetch them), attributes, markup with the view taken out and
// marked, and scroll offsets inside the view.
const CAPTURE = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const rules = [];
    const urls = new Set();
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        let text = rule.cssText;
        text = text.replace(/url\\((['"]?)([^'")]+)\\1\\)/g, (m, q, u) => {
          if (u.startsWith('data:')) return m;
          const abs = new URL(u, sheet.href || document.baseURI).href;
          urls.add(abs);
          return 'url("' + abs + '")';
        });
        rules.push(text);
      }
    }
    const fonts = {};
    for (const u of urls) {
      try {
        const r = await fetch(u);
        const b = new Uint8Array(await r.arrayBuffer());
        let s = '';
        for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode.apply(null, b.subarray(i, i + 0x8000));
        fonts[u] = { ok: r.ok, b64: btoa(s) };
      } catch (e) { fonts[u] = { ok: false, error: String(e) }; }
    }
    const attrs = (el) => [...el.attributes].map((a) => [a.name, a.value]);
    const view = document.querySelector('[data-frame]');
    // Scroll offsets of the view's scrolled boxes, restored after insertion.
    const scrolled = [...view.querySelectorAll('*')].filter((e) => e.scrollTop || e.scrollLeft);
    scrolled.forEach((e) => e.setAttribute('data-floor-scroll', e.scrollTop + ',' + e.scrollLeft));
    const body = document.body.cloneNode(true);
    scrolled.forEach((e) => e.removeAttribute('data-floor-scroll'));
    body.querySelectorAll('script').forEach((s) => s.remove());
    const v = body.querySelector('[data-frame]');
    const host = v.parentElement;
    const index = [...host.children].indexOf(v);
    const bodyHTML = body.innerHTML;
    const viewHTML = v.outerHTML;
    host.setAttribute('data-floor-host', String(index));
    v.remove();
    const chromeHTML = body.innerHTML;
    const all = (sel) => document.querySelectorAll(sel).length;
    done({
      rules, fonts, adopted: (document.adoptedStyleSheets || []).length, sheets: document.styleSheets.length,
      html: attrs(document.documentElement), bodyAttrs: attrs(document.body),
      bodyHTML, viewHTML, chromeHTML,
      viewport: { w: innerWidth, h: innerHeight, dpr: devicePixelRatio },
      counts: {
        body_elements: document.body.querySelectorAll('*').length,
        view_elements: view.querySelectorAll('*').length + 1,
        month_items: all('.mv .it'), month_cells: all('.mv .grid > *'), week_blocks: all('.tg .ev'),
        view_text_nodes: document.createTreeWalker(view, NodeFilter.SHOW_TEXT).nextNode ? (() => {
          const w = document.createTreeWalker(view, NodeFilter.SHOW_TEXT); let n = 0; while (w.nextNode()) n++; return n; })() : 0,
        scrolled: scrolled.length,
        img_src: document.body.querySelectorAll('img[src], image, use[href]').length,
      },
      fontsLoaded: [...document.fonts].map((f) => f.family + ' ' + f.weight + ' ' + f.status),
    });
  })().catch((e) => done({ error: String(e.stack || e) }));`;

const esc = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
const attrText = (list) => list.map(([k, v]) => ` ${k}="${esc(v)}"`).join('');

function page(cap, mode, fontNote) {
  let css = cap.rules.join('\n');
  for (const [u, f] of Object.entries(cap.fonts)) {
    let b64 = f.ok ? f.b64 : null;
    if (!b64) {  // the same file, as built
      const file = path.join(DIST_FONTS, path.basename(new URL(u).pathname));
      if (fs.existsSync(file)) { b64 = fs.readFileSync(file).toString('base64'); fontNote.push(`${u}: from ${file}`); }
      else fontNote.push(`${u}: NOT LOADED`);
    } else fontNote.push(`${u}: fetched in page (${f.b64.length} b64 chars)`);
    if (b64) css = css.split(`url("${u}")`).join(`url("data:font/woff2;base64,${b64}")`);
  }
  // Nothing in the markup may run or load: scripts are gone; the markup
  // goes into <template>s, inert until cloned.
  const tpl = mode === 'view'
    ? `<template id="floor-view">${cap.viewHTML}</template>\n`
    : `<template id="floor-body">${cap.bodyHTML}</template>\n`;
  const bodyInner = mode === 'view' ? cap.chromeHTML : '';
  return `<!doctype html>\n<html${attrText(cap.html)}><head><meta charset="utf-8">` +
    `<meta name="viewport" content="width=device-width, initial-scale=1"><title>floor: our DOM</title>\n` +
    `<style>\n${css}\n</style>\n${tpl}<script>const FLOOR_MODE = '${mode}';\n${TIMING}</script></head>` +
    `<body${attrText(cap.bodyAttrs)}>${bodyInner}</body></html>\n`;
}

function save(name, cap) {
  if (cap.error) throw new Error(cap.error);
  const fontNote = [];
  fs.writeFileSync(path.join(OUT, `our_${name}.html`), page(cap, 'view', fontNote));
  fs.writeFileSync(path.join(OUT, `our_${name}_body.html`), page(cap, 'body', []));
  const info = { viewport: cap.viewport, counts: cap.counts, html: cap.html, bodyAttrs: cap.bodyAttrs, sheets: cap.sheets,
    adopted: cap.adopted, rules: cap.rules.length, css_chars: cap.rules.join('\n').length, fonts: fontNote,
    fontsLoaded: cap.fontsLoaded, body_html_chars: cap.bodyHTML.length, view_html_chars: cap.viewHTML.length };
  fs.writeFileSync(path.join(OUT, `our_${name}.json`), JSON.stringify(info, null, 1));
  console.log(name, JSON.stringify({ viewport: cap.viewport, counts: cap.counts, html: cap.html, rules: info.rules, fonts: fontNote }));
}

const settle = (driver) => driver.executeAsyncScript(`const done = arguments[0];
  document.fonts.ready.then(() => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), 500));`);

async function ready(driver, day) {
  await driver.navigate().refresh();
  await until(async () => driver.executeScript("return document.querySelector('.win')?.dataset.ready === 'true'"), 'ready', 30000);
  await ok(driver, 'e2e_emit_from_worker', { name: 'settings', payload: { theme: 'light', language: 'en', uiLang: 'en', weekStart: 1 } });
  await ok(driver, 'e2e_emit_from_worker', { name: 'open-link', payload: { link: `zentcal://day/${day}`, day } });
}

async function month() {
  const session = await launch({ env: { ZENTCAL_FAKE_NOW: '2026-03-11T10:00:00' } });
  const { driver } = session;
  try {
    await windowShown(driver);
    await seedMonth(driver);
    await ready(driver, '2026-03-01');
    const march = ['2026-02-23T00:00:00', '2026-04-06T00:00:00'].map((t) => new Date(t).toISOString());
    const count = (await ok(driver, 'instances', { from: march[0], to: march[1] })).length;
    await driver.executeScript(`document.querySelector('[role="tab"][data-view="week"]').click()`);
    await until(async () => driver.executeScript("return document.querySelector('[data-frame]')?.dataset.frame === 'week'"), 'week');
    await driver.executeScript(`document.querySelector('[role="tab"][data-view="month"]').click()`);
    await until(async () => driver.executeScript(`const mv = document.querySelector('.mv');
      return mv && mv.dataset.from === '2026-02-23' && Number(mv.dataset.count) === ${count} && !!mv.querySelector('.it')`), 'month');
    await settle(driver);
    save('month', await driver.executeAsyncScript(CAPTURE));
    console.log(`month: ${count} occurrences in the 42-day range`);
  } finally {
    await close(session);
  }
}

async function week() {
  const session = await launch({ env: { ZENTCAL_FAKE_NOW: '2026-03-11T10:00:00' } });
  const { driver } = session;
  try {
    await windowShown(driver);
    await seedWeek(driver);
    await ready(driver, '2026-03-11');
    const count = (await ok(driver, 'instances', { from: new Date('2026-03-09T00:00:00').toISOString(),
      to: new Date('2026-03-14T00:00:00').toISOString() })).length;
    await driver.executeScript(`document.querySelector('[role="tab"][data-view="month"]').click()`);
    await until(async () => driver.executeScript("return !!document.querySelector('.mv')"), 'month');
    await driver.executeScript(`document.querySelector('[role="tab"][data-view="week"]').click()`);
    await until(async () => driver.executeScript(`const tg = document.querySelector('.tg');
      return tg && Number(tg.dataset.count) === ${count} && tg.querySelectorAll('.ev').length > 0 && tg.dataset.hourHeight != null`), 'week');
    await settle(driver);
    save('week', await driver.executeAsyncScript(CAPTURE));
    console.log(`week: ${count} occurrences`);
  } finally {
    await close(session);
  }
}

(async () => {
  fs.mkdirSync(OUT, { recursive: true });
  await month();
  await week();
})().catch((e) => { console.error(e); process.exit(1); });
